// Log categories: a name, a compile-time ceiling and a verbosity that can change at run time.
// Categories are constant-initialised so that any static initialiser may log through them; their
// names are registered separately so the "log" console command can find them.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include <atomic>
#include <string_view>
#include <vector>

class FLogCategoryBase
{
public:
    constexpr FLogCategoryBase(const char* InName, ELogVerbosity InDefaultVerbosity)
        : Name(InName), DefaultVerbosity(InDefaultVerbosity), Verbosity(InDefaultVerbosity)
    {
    }
    FLogCategoryBase(const FLogCategoryBase&) = delete;
    FLogCategoryBase& operator=(const FLogCategoryBase&) = delete;

    const char* GetCategoryName() const { return Name; }
    // Any thread.
    ELogVerbosity GetVerbosity() const { return Verbosity.load(std::memory_order_relaxed); }
    // Any thread. Fatal can never be switched off: a fatal line always ends the program.
    void SetVerbosity(ELogVerbosity NewVerbosity);
    void ResetVerbosity() { SetVerbosity(DefaultVerbosity); }
    // True when lines of this verbosity are dropped at run time.
    bool IsSuppressed(ELogVerbosity LineVerbosity) const
    {
        return LineVerbosity != ELogVerbosity::Fatal && LineVerbosity > GetVerbosity();
    }

private:
    const char* Name;
    ELogVerbosity DefaultVerbosity;
    std::atomic<ELogVerbosity> Verbosity;
};

template <ELogVerbosity InDefaultVerbosity, ELogVerbosity InCompileTimeVerbosity>
class TLogCategory : public FLogCategoryBase
{
public:
    static constexpr ELogVerbosity CompileTimeVerbosity = InCompileTimeVerbosity;
    constexpr explicit TLogCategory(const char* InName) : FLogCategoryBase(InName, InDefaultVerbosity) {}
};

// Keeps a category findable by name while it is alive; defined next to each category.
class FLogCategoryRegistrar
{
public:
    explicit FLogCategoryRegistrar(FLogCategoryBase& InCategory);
    ~FLogCategoryRegistrar();
    FLogCategoryRegistrar(const FLogCategoryRegistrar&) = delete;
    FLogCategoryRegistrar& operator=(const FLogCategoryRegistrar&) = delete;

private:
    FLogCategoryBase& Category;
};

// Any thread. Case-insensitive lookup of a registered category; null when none has that name.
FLogCategoryBase* FindLogCategory(std::string_view Name);

#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                    \
    struct FLogCategory##CategoryName                                                                        \
        : public TLogCategory<ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity>          \
    {                                                                                                        \
        constexpr FLogCategory##CategoryName() : TLogCategory(#CategoryName) {}                              \
    };                                                                                                       \
    extern FLogCategory##CategoryName CategoryName

#define DEFINE_LOG_CATEGORY(CategoryName)                                                                    \
    constinit FLogCategory##CategoryName CategoryName;                                                       \
    static FLogCategoryRegistrar CategoryName##Registrar(CategoryName)

#define DEFINE_LOG_CATEGORY_STATIC(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                     \
    static constinit TLogCategory<ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity>      \
        CategoryName(#CategoryName);                                                                         \
    static FLogCategoryRegistrar CategoryName##Registrar(CategoryName)
