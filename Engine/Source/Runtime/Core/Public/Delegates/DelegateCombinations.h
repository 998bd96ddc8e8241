// The declaration macros for native delegate types; each names an alias of TDelegate or TMulticastDelegate.
#pragma once
#include "Delegates/Delegate.h"
#include "Delegates/MulticastDelegate.h"

// Each macro expands to a plain alias with no trailing semicolon, so the use site supplies it. Two
// names declared with the same signature are one type and cannot tell overloads apart.
#define DECLARE_DELEGATE(Name) using Name = TDelegate<void()>
// A parameter type with a comma outside parentheses, such as std::pair<int, float>, is split into
// two macro arguments; alias it first.
#define DECLARE_DELEGATE_OneParam(Name, P1) using Name = TDelegate<void(P1)>
#define DECLARE_DELEGATE_TwoParams(Name, P1, P2) using Name = TDelegate<void(P1, P2)>
#define DECLARE_DELEGATE_ThreeParams(Name, P1, P2, P3) using Name = TDelegate<void(P1, P2, P3)>
#define DECLARE_DELEGATE_FourParams(Name, P1, P2, P3, P4) using Name = TDelegate<void(P1, P2, P3, P4)>
#define DECLARE_DELEGATE_FiveParams(Name, P1, P2, P3, P4, P5) using Name = TDelegate<void(P1, P2, P3, P4, P5)>

// The return type comes before the name: (bool, FFilter) gives using FFilter = TDelegate<bool()>.
// With a non-void Ret, ExecuteIfBound is unavailable, and Execute ends the program when nothing is
// bound, so callers check IsBound first.
#define DECLARE_DELEGATE_RetVal(Ret, Name) using Name = TDelegate<Ret()>
#define DECLARE_DELEGATE_RetVal_OneParam(Ret, Name, P1) using Name = TDelegate<Ret(P1)>
#define DECLARE_DELEGATE_RetVal_TwoParams(Ret, Name, P1, P2) using Name = TDelegate<Ret(P1, P2)>
#define DECLARE_DELEGATE_RetVal_ThreeParams(Ret, Name, P1, P2, P3) using Name = TDelegate<Ret(P1, P2, P3)>

// This family has no return-value forms; its signatures all return void.
#define DECLARE_MULTICAST_DELEGATE(Name) using Name = TMulticastDelegate<void()>
#define DECLARE_MULTICAST_DELEGATE_OneParam(Name, P1) using Name = TMulticastDelegate<void(P1)>
#define DECLARE_MULTICAST_DELEGATE_TwoParams(Name, P1, P2) using Name = TMulticastDelegate<void(P1, P2)>
#define DECLARE_MULTICAST_DELEGATE_ThreeParams(Name, P1, P2, P3)                                             \
    using Name = TMulticastDelegate<void(P1, P2, P3)>
#define DECLARE_MULTICAST_DELEGATE_FourParams(Name, P1, P2, P3, P4)                                          \
    using Name = TMulticastDelegate<void(P1, P2, P3, P4)>
#define DECLARE_MULTICAST_DELEGATE_FiveParams(Name, P1, P2, P3, P4, P5)                                      \
    using Name = TMulticastDelegate<void(P1, P2, P3, P4, P5)>
