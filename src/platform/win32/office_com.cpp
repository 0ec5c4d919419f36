// Late-bound COM automation (IDispatch) of Word, Excel and PowerPoint. Every
// interface and variant has its own owner; COM is initialised for the attempt
// on the calling thread and uninitialised after everything is released.
#include "platform/office_com.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

namespace fs = std::filesystem;

// Late binding reads no type library, so the values of the Office enumerations are written out
// here. Variant::integer passes them on as VT_I4.
constexpr long WD_FORMAT_PDF = 17;
constexpr long XL_TYPE_PDF = 0;
constexpr long PP_SAVE_AS_PDF = 32;

// Turns a failing HRESULT into an exception that keeps the code. FAILED looks at the sign only, so
// success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        throw std::system_error(static_cast<int>(result), std::system_category(), what);
    }
}

// Pairs CoInitialize with CoUninitialize on one thread. S_FALSE, meaning COM was already
// initialised here, counts as success and has to be balanced too. When the thread already runs in
// another concurrency model the call fails; the flag then stays false, and the other owner's
// initialisation is left alone.
class ComApartment {
  public:
    ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComApartment() {
        if (initialised_) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_;
};

// Owns one VARIANT and whatever it refers to: VariantClear frees a BSTR and releases an interface
// pointer, according to vt. It can be moved but not copied or assigned, so a value is cleared
// once.
class Variant {
  public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    // The bits are taken over as they are, and the source is reset to VT_EMPTY. Without the reset
    // both destructors would free the same string or release the same object.
    Variant(Variant&& other) noexcept {
        value_ = other.value_;
        VariantInit(&other.value_);
    }

    static Variant text(const std::wstring& value) {
        Variant variant;
        variant.value_.vt = VT_BSTR;
        // The length is passed explicitly because a BSTR stores its own. An empty string still
        // gives a non-null BSTR, so null here means that the allocation failed; clearing a VT_BSTR
        // that holds null is harmless when the exception unwinds.
        variant.value_.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        if (variant.value_.bstrVal == nullptr) {
            throw std::bad_alloc();
        }
        return variant;
    }
    static Variant integer(long value) {
        Variant variant;
        variant.value_.vt = VT_I4;
        variant.value_.lVal = value;
        return variant;
    }
    static Variant boolean(bool value) {
        Variant variant;
        variant.value_.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored directly.
        variant.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return variant;
    }

    // For use as an out parameter. The variant should be empty at that point, since a callee that
    // overwrites it does not free the old content.
    VARIANT* get() noexcept { return &value_; }
    const VARIANT& value() const noexcept { return value_; }

  private:
    VARIANT value_;
};

struct NamedArgument {
    std::wstring name;
    Variant value;
};

// An owned IDispatch with the calls the conversions need.
class Dispatch {
  public:
    Dispatch() = default;
    // Takes over the reference the caller holds, without AddRef; the destructor gives it back.
    explicit Dispatch(IDispatch* object) : object_(object) {}
    ~Dispatch() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    Dispatch(Dispatch&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Dispatch& operator=(Dispatch&& other) noexcept {
        // On self-assignment, releasing first could destroy the very object that is to be kept.
        if (this != &other) {
            if (object_ != nullptr) {
                object_->Release();
            }
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    static Dispatch create(const wchar_t* prog_id) {
        CLSID clsid{};
        check(CLSIDFromProgID(prog_id, &clsid), "CLSIDFromProgID");
        IDispatch* object = nullptr;
        // CLSCTX_LOCAL_SERVER asks for the application as a separate process, so the calls made
        // later cross a process boundary. The reference returned here passes straight to the
        // Dispatch.
        check(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              "CoCreateInstance");
        return Dispatch(object);
    }

    // The new value travels as the single positional argument; invoke labels it as the value of a
    // property put.
    void put(const wchar_t* property, Variant value) {
        std::vector<Variant> arguments;
        arguments.push_back(std::move(value));
        invoke(property, DISPATCH_PROPERTYPUT, std::move(arguments), {});
    }

    Dispatch get(const wchar_t* property) {
        return object_of(invoke(property, DISPATCH_PROPERTYGET, {}, {}));
    }

    Variant call(const wchar_t* method, std::vector<Variant> arguments = {},
                 std::vector<NamedArgument> named = {}) {
        return invoke(method, DISPATCH_METHOD, std::move(arguments), std::move(named));
    }

    Dispatch call_for_object(const wchar_t* method, std::vector<Variant> arguments,
                             std::vector<NamedArgument> named = {}) {
        return object_of(call(method, std::move(arguments), std::move(named)));
    }

  private:
    // The result still owns its reference and releases it when this function returns. AddRef gives
    // the Dispatch one of its own, without which it would hold a pointer already released. A
    // result of another type, or a null object, throws, so callers need no null check.
    static Dispatch object_of(Variant result) {
        if (result.value().vt != VT_DISPATCH || result.value().pdispVal == nullptr) {
            throw std::runtime_error("automation call returned no object");
        }
        IDispatch* object = result.value().pdispVal;
        object->AddRef();
        return Dispatch(object);
    }

    // All property and method calls end here. The names are resolved to ids, the arguments are
    // laid out in the order IDispatch expects, and a failure at either step throws. The arguments
    // are taken by value, which keeps their strings alive until the call has returned.
    Variant invoke(const wchar_t* member, WORD flags, std::vector<Variant> arguments,
                   std::vector<NamedArgument> named) {
        if (object_ == nullptr) {
            throw std::runtime_error("automation object missing");
        }
        // The member's id, then the ids of the named arguments.
        std::vector<std::wstring> names{member};
        for (const auto& argument : named) {
            names.push_back(argument.name);
        }
        std::vector<LPOLESTR> name_pointers;
        for (auto& name : names) {
            name_pointers.push_back(name.data());
        }
        std::vector<DISPID> ids(names.size());
        // The first name is looked up as a member and the rest as parameters of that member, so
        // they have to go in one call. One unknown parameter name fails the whole lookup.
        check(object_->GetIDsOfNames(IID_NULL, name_pointers.data(),
                                     static_cast<UINT>(name_pointers.size()), LOCALE_USER_DEFAULT,
                                     ids.data()),
              "GetIDsOfNames");

        // DISPPARAMS lists named arguments first, then positional ones in reverse.
        std::vector<VARIANT> values;
        // The entries of values are plain bitwise copies that own nothing; named and arguments
        // remain the owners and clear them. SaveAs in convert_with_word, for example, gives values
        // {17, output path} and named_ids {id of FileFormat}, thus cArgs 2 and cNamedArgs 1.
        std::vector<DISPID> named_ids;
        for (std::size_t i = 0; i < named.size(); ++i) {
            values.push_back(named[i].value.value());
            // The id at index 0 belongs to the member itself, so the named argument i has its id
            // at i + 1.
            named_ids.push_back(ids[i + 1]);
        }
        // For ExportAsFixedFormat the caller passes {type, path}, and this loop stores {path,
        // type}.
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
            values.push_back(it->value());
        }
        DISPID put_id = DISPID_PROPERTYPUT;
        DISPPARAMS parameters{};
        parameters.rgvarg = values.empty() ? nullptr : values.data();
        parameters.cArgs = static_cast<UINT>(values.size());
        // A property put must name its value with the reserved id DISPID_PROPERTYPUT; automation
        // servers reject the call otherwise.
        if (flags == DISPATCH_PROPERTYPUT) {
            parameters.rgdispidNamedArgs = &put_id;
            parameters.cNamedArgs = 1;
        } else {
            parameters.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
            parameters.cNamedArgs = static_cast<UINT>(named_ids.size());
        }
        Variant result;
        // No EXCEPINFO is requested, so an error raised inside the application arrives only as the
        // HRESULT.
        check(object_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                              result.get(), nullptr, nullptr),
              "IDispatch::Invoke");
        return result;
    }

    IDispatch* object_ = nullptr;
};

// Quits the application on the way out when the conversion did not get there.
class QuitOnFailure {
  public:
    // Keeps a reference, so the guard has to be declared after the application and in the same
    // scope. Documents declared later are then released first, Quit is sent next, and the
    // application object goes last.
    explicit QuitOnFailure(Dispatch& application) : application_(application) {}
    ~QuitOnFailure() {
        if (!done_) {
            // This can run while another exception unwinds, where a second one leaving the
            // destructor would end the program.
            try {
                application_.call(L"Quit");
            } catch (...) {
            }
        }
    }
    QuitOnFailure(const QuitOnFailure&) = delete;
    QuitOnFailure& operator=(const QuitOnFailure&) = delete;
    void quit() {
        // Set before the call, so that a Quit that throws is not sent again by the destructor. The
        // exception still reaches the caller and makes the conversion count as failed.
        done_ = true;
        application_.call(L"Quit");
    }

  private:
    Dispatch& application_;
    bool done_ = false;
};

// A braced vector initialiser copies its elements, which Variant forbids, so the single element is
// moved in.
std::vector<Variant> one(Variant value) {
    std::vector<Variant> values;
    values.push_back(std::move(value));
    return values;
}

// Each object in the chain comes from the one before it. An exception at any step skips the rest
// and leaves the quitting to the guard.
void convert_with_word(const fs::path& input, const fs::path& output) {
    auto word = Dispatch::create(L"Word.Application");
    QuitOnFailure guard(word);
    word.put(L"Visible", Variant::boolean(false));
    auto documents = word.get(L"Documents");
    auto document = documents.call_for_object(L"Open", one(Variant::text(input.wstring())));
    std::vector<NamedArgument> format;
    format.push_back({L"FileFormat", Variant::integer(WD_FORMAT_PDF)});
    document.call(L"SaveAs", one(Variant::text(output.wstring())), std::move(format));
    document.call(L"Close");
    guard.quit();
}

void convert_with_excel(const fs::path& input, const fs::path& output) {
    auto excel = Dispatch::create(L"Excel.Application");
    QuitOnFailure guard(excel);
    excel.put(L"Visible", Variant::boolean(false));
    auto workbooks = excel.get(L"Workbooks");
    auto workbook = workbooks.call_for_object(L"Open", one(Variant::text(input.wstring())));
    std::vector<Variant> export_arguments;
    // Positional arguments follow the method's own parameter order: the type comes first, then the
    // file name.
    export_arguments.push_back(Variant::integer(XL_TYPE_PDF));
    export_arguments.push_back(Variant::text(output.wstring()));
    workbook.call(L"ExportAsFixedFormat", std::move(export_arguments));
    // The argument is SaveChanges; false closes the workbook without asking whether to save it, a
    // question nobody could answer in a hidden application.
    workbook.call(L"Close", one(Variant::boolean(false)));
    guard.quit();
}

void convert_with_powerpoint(const fs::path& input, const fs::path& output) {
    auto powerpoint = Dispatch::create(L"PowerPoint.Application");
    QuitOnFailure guard(powerpoint);
    auto presentations = powerpoint.get(L"Presentations");
    std::vector<NamedArgument> without_window;
    // WithWindow comes after other optional parameters of Open. Passing it by name leaves those at
    // their defaults, and the presentation opens without a window of its own.
    without_window.push_back({L"WithWindow", Variant::boolean(false)});
    auto presentation = presentations.call_for_object(
        L"Open", one(Variant::text(fs::absolute(input).wstring())), std::move(without_window));
    std::vector<Variant> save_arguments;
    // The server process has its own current directory, so a relative path has to be resolved here
    // first.
    save_arguments.push_back(Variant::text(fs::absolute(output).wstring()));
    save_arguments.push_back(Variant::integer(PP_SAVE_AS_PDF));
    presentation.call(L"SaveAs", std::move(save_arguments));
    presentation.call(L"Close");
    guard.quit();
}

} // namespace

// Starts a new application for each call and quits it again. Whatever goes wrong, from an
// application that is not installed to a document that does not open, becomes nullopt and no
// exception gets out.
std::optional<fs::path> convert_with_office_com(OfficeApplication application,
                                                const fs::path& input_path,
                                                const fs::path& output_path) {
    try {
        // Declared first so that it is left last, after every interface is released.
        const ComApartment apartment;
        switch (application) {
        case OfficeApplication::word:
            convert_with_word(input_path, output_path);
            break;
        case OfficeApplication::excel:
            convert_with_excel(input_path, output_path);
            break;
        case OfficeApplication::powerpoint:
            convert_with_powerpoint(input_path, output_path);
            break;
        }
    } catch (...) {
        return std::nullopt;
    }
    // Calls that succeeded do not prove that a file was written, so the path is returned only when
    // a regular file is there. With the error_code overload a failing lookup reads as false and
    // does not throw.
    std::error_code error;
    if (fs::is_regular_file(output_path, error)) {
        return output_path;
    }
    return std::nullopt;
}

} // namespace orvik::platform
