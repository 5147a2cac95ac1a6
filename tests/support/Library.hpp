// Loading a plug-in module the way a host does: the system's dynamic loader, by path.
#pragma once

#include <string>

namespace testhost {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool open(const std::string& path);
    void close();
    void* symbol(const char* name) const;
    const std::string& error() const { return fError; }

private:
    void* fHandle = nullptr;
    std::string fError;
};

} // namespace testhost
