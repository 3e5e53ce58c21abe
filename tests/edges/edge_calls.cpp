/*
 * Builds registry calls as closures to be run later. Each function only captures its arguments;
 * the registry is touched when the closure runs with an Outputs. It then gets its key through
 * ScratchKey or ParentKey, sets up the outputs, makes the call, records the fields and returns the
 * code of the call under test. The order of the fields matters, since the finished line is
 * compared as text. Flags in `pass` replace arguments with null or let two outputs share one
 * variable.
 */
#include "edge_calls.h"

#include <cstdint>
#include <vector>

#include "scratch_key.h"

namespace {

/// The scratch key's subkey "Limits", where the calls that change the tree work.
const char kLimits[] = "Limits";

/// A parent handle for one call, closed or deleted behind it as it requires.
class ParentKey {
  public:
    // handle_ is only an alias of whatever the case picks, and stays null for kNull; scratch_ is
    // set up for every case.
    explicit ParentKey(Parent parent) : scratch_(kLimits) {
        switch (parent) {
            case Parent::kScratch:
                handle_ = scratch_.Handle();
                break;
            case Parent::kNull:
                break;
            case Parent::kUnknown:
                handle_ = reinterpret_cast<HKEY>(uintptr_t{0x4242});
                break;
            case Parent::kDeleted:
                // The handle is kept open while its key is deleted, so the call under test gets a
                // handle that was really opened but whose key is gone.
                RegCreateKeyA(scratch_.Handle(), "Doomed", &doomed_);
                RegDeleteKeyA(scratch_.Handle(), "Doomed");
                handle_ = doomed_;
                break;
            case Parent::kClassesRoot:
                handle_ = HKEY_CLASSES_ROOT;
                break;
        }
    }
    ~ParentKey() {
        // Only doomed_ was opened by this class itself. Closing handle_ as well would close
        // doomed_ twice, or hit the made-up number or the predefined root.
        if (doomed_ != nullptr) {
            RegCloseKey(doomed_);
        }
    }
    ParentKey(const ParentKey&) = delete;
    ParentKey& operator=(const ParentKey&) = delete;
    HKEY Handle() const { return handle_; }

  private:
    ScratchKey scratch_;
    HKEY handle_ = nullptr;
    HKEY doomed_ = nullptr;
};

bool Has(unsigned pass, Pass flag) {
    return (pass & flag) != 0;
}

}  // namespace

// A classCapacity of kUnset passes null for the class and its length; 0 still passes a buffer, one
// with guard bytes only.
Call EnumKey(DWORD capacity, DWORD classCapacity, unsigned pass, DWORD index) {
    return [=](Outputs& out) {
        ScratchKey key("Names");
        CallBuffer name(capacity);
        const bool withClass = classCapacity != kUnset;
        CallBuffer className(withClass ? classCapacity : 0);
        DWORD length = capacity;
        DWORD classLength = classCapacity;
        // When shared, the variable goes in holding `capacity`, and classCapacity only sizes the
        // buffer.
        DWORD* classLengthOut = Has(pass, kLengthIsSize) ? &length : &classLength;
        const LONG result = RegEnumKeyExA(key.Handle(), index, name.Chars(), &length, nullptr,
                                          withClass ? className.Chars() : nullptr,
                                          withClass ? classLengthOut : nullptr, nullptr);
        out.Number("length", length);
        out.Buffer("name", name);
        // With a shared variable classLength never reached the call, so it would only repeat its
        // input.
        if (withClass && !Has(pass, kLengthIsSize)) {
            out.Number("classLength", classLength);
        }
        if (withClass) {
            out.Buffer("class", className);
        }
        return result;
    };
}

// The closure keeps the `key` pointer, not a copy of the text, so the text must outlive it; a
// string literal does.
Call EnumValue(const char* key, DWORD nameCapacity, DWORD dataCapacity, unsigned pass,
               DWORD index) {
    return [=](Outputs& out) {
        ScratchKey scratch(key);
        CallBuffer name(nameCapacity);
        CallBuffer data(dataCapacity);
        DWORD length = nameCapacity;
        DWORD type = kUnset;
        DWORD size = dataCapacity;
        // The shared variable shows which output the call writes last. If both size flags are set,
        // the length takes precedence over the type.
        DWORD* typeOut = Has(pass, kLengthIsType) ? &length : &type;
        DWORD* sizeOut = Has(pass, kLengthIsSize) ? &length
                         : Has(pass, kTypeIsSize) ? &type
                                                  : &size;
        // The type variable now also carries the capacity in. With a dataCapacity of 4 it must
        // start at 4; left at kUnset it would promise the call a huge buffer.
        if (Has(pass, kTypeIsSize)) {
            type = dataCapacity;
        }
        const LONG result = RegEnumValueA(
            scratch.Handle(), index, Has(pass, kNoName) ? nullptr : name.Chars(),
            Has(pass, kNoLength) ? nullptr : &length, nullptr,
            Has(pass, kNoType) ? nullptr : typeOut, Has(pass, kNoData) ? nullptr : data.Bytes(),
            Has(pass, kNoSize) ? nullptr : sizeOut);
        out.Number("length", length);
        // Buffers are recorded even when null was passed in their place; they then show nothing
        // but the fill byte.
        out.Buffer("name", name);
        if (!Has(pass, kLengthIsType)) {
            out.Number("type", type);
        }
        if (!Has(pass, kLengthIsSize) && !Has(pass, kTypeIsSize)) {
            out.Number("size", size);
        }
        out.Buffer("data", data);
        return result;
    };
}

Call Query(const char* key, const std::string& name, DWORD capacity, unsigned pass) {
    return [=](Outputs& out) {
        ScratchKey scratch(key);
        CallBuffer data(capacity);
        // Doubles as the size's input when shared, so it starts at the capacity instead of the
        // marker.
        DWORD type = Has(pass, kTypeIsSize) ? capacity : kUnset;
        DWORD size = capacity;
        DWORD reserved = 0;
        // The reserved variable holds zero; what the flag changes is that the pointer itself is
        // not null.
        const LONG result = RegQueryValueExA(
            scratch.Handle(), name.c_str(), Has(pass, kReserved) ? &reserved : nullptr,
            Has(pass, kNoType) ? nullptr : &type, Has(pass, kNoData) ? nullptr : data.Bytes(),
            Has(pass, kNoSize)       ? nullptr
            : Has(pass, kTypeIsSize) ? &type
                                     : &size);
        out.Number("type", type);
        if (!Has(pass, kTypeIsSize)) {
            out.Number("size", size);
        }
        out.Buffer("data", data);
        return result;
    };
}

Call OpenKey(Parent parent, const std::string& path, bool create, unsigned pass) {
    return [=](Outputs& out) {
        ParentKey from(parent);
        HKEY result = UnsetHandle();
        // Here kNoName withholds the result pointer, not a name, so the handle is then recorded as
        // "unset".
        HKEY* resultOut = Has(pass, kNoName) ? nullptr : &result;
        const LONG code = create ? RegCreateKeyA(from.Handle(), path.c_str(), resultOut)
                                 : RegOpenKeyA(from.Handle(), path.c_str(), resultOut);
        // Recorded while `from` is alive, because the field reads "parent" if the call handed back
        // the same handle.
        out.Handle("handle", result, from.Handle());
        return code;
    };
}

// Checks whether a create, even one that failed, left the first level of its path behind. For a\b
// the backslash is at 1, so "a" is looked up; without a backslash the whole path is.
Call CreateAndLook(const std::string& path) {
    return [=](Outputs& out) {
        ScratchKey scratch(kLimits);
        HKEY result = UnsetHandle();
        const LONG code = RegCreateKeyA(scratch.Handle(), path.c_str(), &result);
        out.Handle("handle", result, scratch.Handle());
        HKEY first = nullptr;
        const LONG found =
            RegOpenKeyA(scratch.Handle(), path.substr(0, path.find('\\')).c_str(), &first);
        out.Text("first", found == ERROR_SUCCESS ? "created" : "absent");
        if (found == ERROR_SUCCESS) {
            RegDeleteKeyA(scratch.Handle(), path.substr(0, path.find('\\')).c_str());
            RegCloseKey(first);
        }
        return code;
    };
}

// Records no outputs, so a row of this kind has an empty line and is judged by its code alone.
Call DeleteKey(Parent parent, const std::string& path) {
    return [=](Outputs&) {
        ParentKey from(parent);
        return RegDeleteKeyA(from.Handle(), path.c_str());
    };
}

Call SetValue(Parent parent, const std::string& name, unsigned pass, DWORD type) {
    return [=](Outputs&) {
        ParentKey from(parent);
        const BYTE text[] = {'x', 0};
        // The null data comes with a size of 4, so the call is promised bytes that are not there.
        // A value that is written stays in the key for later calls to find.
        return Has(pass, kNoData) ? RegSetValueExA(from.Handle(), name.c_str(), 0, type, nullptr, 4)
                                  : RegSetValueExA(from.Handle(), name.c_str(), 0, type, text, 2);
    };
}

// Like EnumValue's key, `bytes` is kept as a pointer and must last until the closure runs.
Call SetAndQuery(const char* bytes, DWORD size, DWORD type) {
    return [=](Outputs& out) {
        ScratchKey scratch(kLimits);
        const LONG result = RegSetValueExA(scratch.Handle(), "written", 0, type,
                                           reinterpret_cast<const BYTE*>(bytes), size);
        CallBuffer data(16);
        DWORD storedType = kUnset;
        DWORD stored = 16;
        const LONG read = RegQueryValueExA(scratch.Handle(), "written", nullptr, &storedType,
                                           data.Bytes(), &stored);
        // The returned code is the write's, so the code of the reading back needs a field of its
        // own. The query runs even after a failed write.
        out.Text("query", std::to_string(read));
        out.Number("size", stored);
        out.Buffer("data", data);
        // Removed again so that the next call of this kind does not read back an older value.
        RegDeleteValueA(scratch.Handle(), "written");
        return result;
    };
}

Call QueryBelow(Parent parent, const std::string& name) {
    return [=](Outputs& out) {
        ParentKey from(parent);
        DWORD type = kUnset;
        DWORD size = kUnset;
        // Null data with a size pointer asks only for the type and the length, so no capacity has
        // to go in and the size can start at the marker.
        const LONG result =
            RegQueryValueExA(from.Handle(), name.c_str(), nullptr, &type, nullptr, &size);
        out.Number("type", type);
        out.Number("size", size);
        return result;
    };
}

Call DeleteValue(Parent parent, const std::string& name) {
    return [=](Outputs&) {
        ParentKey from(parent);
        return RegDeleteValueA(from.Handle(), name.c_str());
    };
}

Call EnumLongestName(DWORD capacity) {
    return [=](Outputs& out) {
        ScratchKey scratch("Longest");
        // One byte more than the call is told of, filled with a byte that is not zero, so a zero
        // found later was written by the call.
        std::vector<char> name(capacity + 1, static_cast<char>(kFill));
        DWORD length = capacity;
        const LONG result = RegEnumValueA(scratch.Handle(), 0, name.data(), &length, nullptr,
                                          nullptr, nullptr, nullptr);
        out.Number("length", length);
        // Built with an explicit size so the search covers the whole buffer. Only the position is
        // recorded, as the bytes in hex would make a huge line: the 16383-character name read with
        // a capacity of 16384 gives zeroAt=16383.
        const size_t zero = std::string(name.data(), name.size()).find('\0');
        out.Text("zeroAt", zero == std::string::npos ? "none" : std::to_string(zero));
        return result;
    };
}
