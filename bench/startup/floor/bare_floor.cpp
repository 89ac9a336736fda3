// An empty C++ program: the floor of any process.
int main()
{
  return 0;
}
