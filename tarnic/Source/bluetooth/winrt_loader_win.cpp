#include "bluetooth/winrt_loader.h"

#include <cwchar>

#include "device/tarnic_exceptions.h"

namespace tarnic {

HStringHolder& HStringHolder::operator=(HStringHolder&& other) noexcept {
    if (this != &other) {
        combase_loader().delete_string(text_);
        text_ = other.release();
    }
    return *this;
}

HStringHolder::~HStringHolder() {
    combase_loader().delete_string(text_);
}

HSTRING* HStringHolder::put() {
    combase_loader().delete_string(text_);
    text_ = nullptr;
    return &text_;
}

CombaseLoader::CombaseLoader(std::wstring string_module, std::wstring ro_module, LoadFn load)
    : load_(load) {
    string_module_.name = std::move(string_module);
    ro_module_.name = std::move(ro_module);
}

HMODULE CombaseLoader::load_system_module(const wchar_t* name, DWORD flags) {
    return LoadLibraryExW(name, nullptr, flags);
}

HMODULE CombaseLoader::module(Module& m) {
    // Never freed: the functions stay usable until the process ends.
    std::call_once(m.once, [&] { m.handle = load_(m.name.c_str(), LOAD_LIBRARY_SEARCH_SYSTEM32); });
    return m.handle;
}

FARPROC CombaseLoader::string_function(const char* name) {
    HMODULE handle = module(string_module_);
    return handle ? GetProcAddress(handle, name) : nullptr;
}

FARPROC CombaseLoader::ro_function(const char* name) {
    HMODULE handle = module(ro_module_);
    return handle ? GetProcAddress(handle, name) : nullptr;
}

namespace {

template <class Fn>
Fn as(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

} // namespace

const CombaseLoader::EntryPoints& CombaseLoader::entry_points() {
    std::call_once(entry_once_, [this] {
        using E = EntryPoints;
        entry_.create_string =
            as<decltype(E::create_string)>(string_function("WindowsCreateString"));
        entry_.delete_string =
            as<decltype(E::delete_string)>(string_function("WindowsDeleteString"));
        entry_.raw_buffer =
            as<decltype(E::raw_buffer)>(string_function("WindowsGetStringRawBuffer"));
        entry_.activate_instance =
            as<decltype(E::activate_instance)>(ro_function("RoActivateInstance"));
        entry_.get_activation_factory =
            as<decltype(E::get_activation_factory)>(ro_function("RoGetActivationFactory"));
        entry_.initialize = as<decltype(E::initialize)>(ro_function("RoInitialize"));
        entry_.uninitialize = as<decltype(E::uninitialize)>(ro_function("RoUninitialize"));
    });
    return entry_;
}

bool CombaseLoader::is_available() {
    // Without the string functions no class name could be passed: that is no
    // Windows Runtime either.
    const EntryPoints& e = entry_points();
    return e.initialize && e.get_activation_factory && e.activate_instance && e.create_string &&
           e.delete_string && e.raw_buffer;
}

HRESULT CombaseLoader::initialize(RO_INIT_TYPE type) {
    auto fn = entry_points().initialize;
    return fn ? fn(type) : E_FAIL;
}

HRESULT CombaseLoader::activate_instance(HSTRING class_id, IInspectable** instance) {
    auto fn = entry_points().activate_instance;
    return fn ? fn(class_id, instance) : E_FAIL;
}

HRESULT CombaseLoader::get_activation_factory(HSTRING class_id, REFIID iid, void** factory) {
    auto fn = entry_points().get_activation_factory;
    return fn ? fn(class_id, iid, factory) : E_FAIL;
}

HStringHolder CombaseLoader::create_string(const wchar_t* text, UINT32 length) {
    HStringHolder holder;
    auto fn = entry_points().create_string;
    if (fn && FAILED(fn(text, length, holder.put()))) holder.release();
    return holder;
}

HStringHolder CombaseLoader::create_string(const std::wstring& text) {
    return create_string(text.c_str(), static_cast<UINT32>(text.size()));
}

void CombaseLoader::delete_string(HSTRING text) {
    auto fn = entry_points().delete_string;
    if (fn) fn(text);
}

const wchar_t* CombaseLoader::raw_buffer(HSTRING text, UINT32* length) {
    auto fn = entry_points().raw_buffer;
    return fn ? fn(text, length) : nullptr;
}

CombaseLoader& combase_loader() {
    static CombaseLoader loader(L"combase.dll", L"combase.dll");
    return loader;
}

FARPROC loadCombaseStringFunction(const char* name) {
    return combase_loader().string_function(name);
}

FARPROC loadCombaseRoFunction(const char* name) {
    return combase_loader().ro_function(name);
}

bool isWindowsRuntimeAvailable() {
    return combase_loader().is_available();
}

HRESULT initializeWindowsRuntime(RO_INIT_TYPE type) {
    return combase_loader().initialize(type);
}

HRESULT activateInstance(HSTRING class_id, IInspectable** instance) {
    return combase_loader().activate_instance(class_id, instance);
}

HRESULT getActivationFactory(HSTRING class_id, REFIID iid, void** factory) {
    return combase_loader().get_activation_factory(class_id, iid, factory);
}

HStringHolder createHString(const std::wstring& text) {
    return combase_loader().create_string(text);
}

void deleteHString(HStringHolder& holder) {
    combase_loader().delete_string(holder.release());
}

const wchar_t* hstringRawBuffer(HSTRING text, UINT32* length) {
    return combase_loader().raw_buffer(text, length);
}

void initializeWindowsRuntimeOnThread() {
    thread_local bool initialized = false;
    if (initialized) return;
    if (!isWindowsRuntimeAvailable()) throw TarnicExceptionFailure("Windows Runtime not found", 0);
    HRESULT hr = initializeWindowsRuntime(RO_INIT_MULTITHREADED);
    if (FAILED(hr)) throw TarnicExceptionFailure("hresult_error", static_cast<u32>(hr));
    initialized = true;
}

} // namespace tarnic
