/*
 * Loads a shared library by path through the platform's loader (LoadLibraryW on Windows, dlopen
 * elsewhere), finds symbols in it and unloads it. open first closes any module already held, so
 * one object holds at most one; the destructor closes it too. Loader failure text is kept for
 * error().
 */
#include "Library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testhost {

Library::~Library()
{
    close();
}

bool Library::open(const std::string& path)
{
    close();
#ifdef _WIN32
    // The first call, with no buffer, returns the wide length including the terminator; a zero
    // result still gets a one-character buffer.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
    fHandle = LoadLibraryW(wide.c_str());
    if (fHandle == nullptr)
        fError = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here.
    fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr)
        fError = dlerror();
#endif
    return fHandle != nullptr;
}

void Library::close()
{
    if (fHandle == nullptr)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(fHandle));
#else
    dlclose(fHandle);
#endif
    fHandle = nullptr;
}

void* Library::symbol(const char* name) const
{
    if (fHandle == nullptr)
        return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(fHandle), name));
#else
    return dlsym(fHandle, name);
#endif
}

} // namespace testhost
