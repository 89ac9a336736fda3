// The exception family of the runtime: every failure the library raises derives from
// Exception and carries an English message.
#pragma once

#include <stdexcept>
#include <string>

// Base of the family: a catch of Exception, or of std::exception, takes every type declared below.
// The message is taken by value and moved in, and what() points into it, so that pointer lasts
// only as long as the exception object.
class Exception : public std::exception
{
public:
  explicit Exception(std::string msg) : FMessage(std::move(msg)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

// Declares a type that adds nothing but its identity for catch clauses; the inherited constructors
// let it be built from a message alone. The expansion ends in its own semicolon, so uses carry
// none.
#define IE_DECLARE_EXCEPTION(Name, Base)                                                                     \
  class Name : public Base                                                                                   \
  {                                                                                                          \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
  };

// A base has to be declared above the types derived from it. Catching EStreamError, for example,
// also catches EFOpenError by way of EFileStreamError.
IE_DECLARE_EXCEPTION(EAbstractError, Exception)
IE_DECLARE_EXCEPTION(EListError, Exception)
IE_DECLARE_EXCEPTION(EConvertError, Exception)
IE_DECLARE_EXCEPTION(EInvalidCast, Exception)
IE_DECLARE_EXCEPTION(EInvalidOperation, Exception)
IE_DECLARE_EXCEPTION(EStreamError, Exception)
IE_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
IE_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
IE_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
IE_DECLARE_EXCEPTION(EReadError, EStreamError)
IE_DECLARE_EXCEPTION(EWriteError, EStreamError)
IE_DECLARE_EXCEPTION(EOutOfMemory, Exception)
IE_DECLARE_EXCEPTION(EInOutError, Exception)

// Formats a message printf-style; used where a message names a value.
std::string FormatMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
