// An empty program linked to Qt Widgets (one widget that is never made): what loading Qt and the
// libraries under it costs a process before any code of ours runs.
#include <QWidget>

int main(int argc, char**)
{
  if (argc > 99) QWidget().show();
  return 0;
}
