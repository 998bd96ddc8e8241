// Callable wrappers used by engine-layer interfaces (tickers, tasks, render commands).
#pragma once
#include <functional>

// Copyable type-erased callable; delegate overloads can sit beside functions taking it.
template <typename Signature> using TFunction = std::function<Signature>;
