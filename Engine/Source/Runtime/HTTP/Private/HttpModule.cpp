#include "HttpModule.h"

#include "CurlHttp.h"

FHttpModule::FHttpModule() : Manager(std::make_unique<FHttpManager>()) {}

FHttpModule::~FHttpModule() = default;

FHttpModule& FHttpModule::Get()
{
    static FHttpModule Module;
    return Module;
}

FHttpRequestPtr FHttpModule::CreateRequest()
{
    return std::make_shared<FCurlHttpRequest>();
}

void FHttpModule::Shutdown()
{
    Manager->Shutdown();
}

int32 FHttpModule::GetNumActiveRequests() const
{
    return Manager->GetNumActiveRequests();
}

FHttpManager& FHttpModule::GetManager()
{
    return *Manager;
}
