// Gives a variable its value back when the scope ends, also when it ends by an exception: for a
// flag or a field set for the length of one call.
#pragma once

#include <utility>

template <class T> class TRestoreOnExit
{
public:
  // Keeps Var's value.
  explicit TRestoreOnExit(T& Var) : FVar(Var), FValue(Var) {}
  // Keeps Var's value and sets it to Value meanwhile.
  TRestoreOnExit(T& Var, T Value) : FVar(Var), FValue(std::exchange(Var, std::move(Value))) {}
  ~TRestoreOnExit() { FVar = std::move(FValue); }
  TRestoreOnExit(const TRestoreOnExit&) = delete;
  TRestoreOnExit& operator=(const TRestoreOnExit&) = delete;

private:
  T& FVar;
  T FValue;
};
