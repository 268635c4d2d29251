// The lock around exiv2's XMP toolkit.
//
// The XMP toolkit inside exiv2 keeps process-wide state and fails (or worse) when two threads parse
// or serialise packets at once; the lock exiv2 itself takes through the function handed to
// XmpParser::initialize covers only its namespace registrations (with that alone, concurrent reads
// of pictures with XMP lose their packets now and then: "Schema namespace URI and prefix
// mismatch"). exiv2's readers and writers reach the toolkit through two functions,
// Exiv2::XmpParser::decode (a packet into items) and Exiv2::XmpParser::encode (items into a
// packet). This file defines both, so that each takes the toolkit's lock and then calls the
// library's own function; the lock is held for one packet's parse or serialisation and nothing
// else, whatever the format, and the reading or writing around it runs without it.
//
// What this relies on (checked by the tests, which count the calls made while exiv2 reads a
// JPEG, a TIFF, a PNG and an EPS file with XMP):
// - libexiv2 (0.27.6 here) exports both functions with default visibility, and its own callers
//   (every format's reader and writer) call them through the PLT, never bound inside the
//   library, so that the dynamic linker resolves them to the first definition in the process.
// - Every program that reads metadata links this file (InitMetadataLibrary calls InitXmpToolkit,
//   defined here) and exports both definitions in its dynamic symbol table (platform's CMake
//   passes --export-dynamic-symbol for them to every program linking platform), so that the
//   program's definitions come first.
// - dlsym(RTLD_NEXT, ...) called from this file finds the library's own definitions, which come
//   after the program's in the search order.
// - The names below are the Itanium C++ ABI's names of the two functions as the exiv2 header
//   declares them (the static_asserts pin the declarations they belong to).
// The namespace registrations that a parse makes take the same lock again through exiv2's own
// lock function, on the same thread: the lock is recursive for that. An empty packet and no
// items are answered by exiv2 without the toolkit (the output is cleared): those calls, which
// every EXIF write makes, go through without the lock, so that a write of a picture without XMP
// never waits for a parse on another thread.
//
// exiv2's EXIF <-> XMP converters (of XMP sidecars) also call two of the toolkit's date helpers,
// which keep no state and take no lock of the toolkit's own; they run without this lock.

#include "MetadataPrivate.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace Platform::MetadataInternal {

namespace {

std::recursive_mutex& XmpToolkitLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// exiv2's lock function (XmpParser::initialize): the same lock.
void LockXmpToolkit(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

using DecodeFunction = int (*)(Exiv2::XmpData&, const std::string&);
using EncodeFunction = int (*)(std::string&, const Exiv2::XmpData&, uint16_t, uint32_t);
static_assert(std::is_same_v<decltype(&Exiv2::XmpParser::decode), DecodeFunction>);
static_assert(std::is_same_v<decltype(&Exiv2::XmpParser::encode), EncodeFunction>);

constexpr const char* DecodeName
    = "_ZN5Exiv29XmpParser6decodeERNS_7XmpDataERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr const char* EncodeName
    = "_ZN5Exiv29XmpParser6encodeERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_"
      "7XmpDataEtj";

// The library's own definition of a function this file defines too; nullptr when there is none.
template<typename Function>
Function LibraryFunction(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

void InitXmpToolkit()
{
    Exiv2::XmpParser::initialize(LockXmpToolkit, &XmpToolkitLock());
}

} // namespace Platform::MetadataInternal

namespace Exiv2 {

using namespace Platform::MetadataInternal;

int XmpParser::decode(XmpData& xmpData, const std::string& xmpPacket)
{
    static const DecodeFunction library = LibraryFunction<DecodeFunction>(DecodeName);
    if (!library)
        return 2; // "the XMP toolkit failed to initialize"
    if (xmpPacket.empty())
        return library(xmpData, xmpPacket);
    const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
    RunReadHook(Platform::MetadataReadPoint::XmpParse);
    return library(xmpData, xmpPacket);
}

int XmpParser::encode(std::string& xmpPacket, const XmpData& xmpData, uint16_t formatFlags,
                      uint32_t padding)
{
    static const EncodeFunction library = LibraryFunction<EncodeFunction>(EncodeName);
    if (!library)
        return 2;
    if (xmpData.empty())
        return library(xmpPacket, xmpData, formatFlags, padding);
    const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
    RunReadHook(Platform::MetadataReadPoint::XmpSerialise);
    return library(xmpPacket, xmpData, formatFlags, padding);
}

} // namespace Exiv2
