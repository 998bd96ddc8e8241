// Runs one pbr call in a fresh process, so that no runtime is loaded yet, and prints
// "<code>\n<last error>\n"; with "--shutdown" it then prints the shutdown's result and the code
// of one more call into "<output>2", which must bind the runtime again.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        return 2;
    }
    void* Library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr)
    {
        std::printf("dlopen failed: %s\n", ::dlerror());
        return 3;
    }
    auto Pbr = reinterpret_cast<int (*)(int, char**)>(::dlsym(Library, "pbr"));
    auto LastError = reinterpret_cast<const char* (*)()>(::dlsym(Library, "pbr_last_error"));
    auto Shutdown = reinterpret_cast<int (*)()>(::dlsym(Library, "pbr_shutdown"));
    char Program[] = "probe";
    char InputName[] = "--texture_img_path";
    char OutputName[] = "--output_pbr_dir";
    char* Args[] = {Program, InputName, argv[2], OutputName, argv[3]};
    const int Code = Pbr(5, Args);
    std::printf("%d\n%s\n", Code, LastError());
    if (argc > 4 && std::strcmp(argv[4], "--shutdown") == 0)
    {
        std::printf("%d\n", Shutdown());
        std::string Second = std::string(argv[3]) + "2";
        Args[4] = Second.data();
        const int Again = Pbr(5, Args);
        std::printf("%d\n%s\n", Again, LastError());
    }
    return 0;
}
