// The notification-area icon: Shell_NotifyIconW with a hidden window of its
// own, whose message loop runs on the "orvik-print-tray" thread. Right-click
// (or the context-menu key) shows the menu; a double click, or Enter on the
// focused icon, runs the default item.
#include "platform/tray_icon.hpp"
#include "platform/win32/utf16.hpp"

#include "platform/thread_name.hpp"

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvik::platform {

namespace {

constexpr UINT ICON_ID = 1;
// Messages from WM_APP up are reserved for applications, so this cannot clash with a system
// message.
constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
// Starts at 1 because TrackPopupMenu returns 0 when nothing was chosen.
constexpr UINT FIRST_COMMAND = 1; // menu item n has command FIRST_COMMAND + n
constexpr const wchar_t* WINDOW_CLASS = L"OrvikPrintTrayWindow";

struct IconRelease {
    void operator()(HICON icon) const noexcept { DestroyIcon(icon); }
};
struct MenuRelease {
    void operator()(HMENU menu) const noexcept { DestroyMenu(menu); }
};
struct BitmapRelease {
    void operator()(HBITMAP bitmap) const noexcept { DeleteObject(bitmap); }
};
struct DeviceContextRelease {
    // A context from GetDC is released, not deleted; the null window matches the GetDC(nullptr) in
    // icon_from.
    void operator()(HDC context) const noexcept { ReleaseDC(nullptr, context); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconRelease>;
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuRelease>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapRelease>;
using ScreenContext = std::unique_ptr<std::remove_pointer_t<HDC>, DeviceContextRelease>;

// A 32-bit icon with alpha from the RGBA picture.
IconHandle icon_from(const RgbaImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = image.width;
    header.bV5Height = -image.height; // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // In little-endian memory these masks put blue in a pixel's first byte and alpha in its
    // fourth, the order the copy loop below writes.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    const ScreenContext screen(GetDC(nullptr));
    void* bits = nullptr;
    BitmapHandle colour(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || bits == nullptr) {
        throw std::runtime_error("cannot create the tray icon's bitmap");
    }
    auto* out = static_cast<unsigned char*>(bits);
    // The RGBA pixel 10, 20, 30, 255 is stored as 30, 20, 10, 255. An incomplete pixel at the end
    // is left out.
    for (std::size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
        out[at] = image.pixels[at + 2];     // blue
        out[at + 1] = image.pixels[at + 1]; // green
        out[at + 2] = image.pixels[at];     // red
        out[at + 3] = image.pixels[at + 3]; // alpha
    }
    BitmapHandle mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour.get();
    info.hbmMask = mask.get();
    // CreateIconIndirect copies both bitmaps, so their handles can be released on return while the
    // icon lives on.
    IconHandle icon(CreateIconIndirect(&info));
    if (!icon) {
        throw std::runtime_error("cannot create the tray icon");
    }
    return icon;
}

// Owns the window, the icon and the menu description. It must be created, run and destroyed on one
// thread, because Windows delivers a window's messages to the thread that created it and lets no
// other thread destroy it.
class NotificationIcon final : public TrayIconControl {
  public:
    explicit NotificationIcon(TrayIconDescription description)
        : description_(std::move(description)), icon_(icon_from(description_.image)),
          taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &NotificationIcon::window_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = WINDOW_CLASS;
        RegisterClassExW(&window_class); // already registered is fine
        // A hidden top-level window rather than a message-only one, which would not receive the
        // TaskbarCreated broadcast. The last argument carries this object to window_procedure.
        window_ = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            throw std::runtime_error("cannot create the tray icon's window");
        }
        if (!add()) {
            // The destructor does not run when the constructor throws, so the window is destroyed
            // here; icon_ releases itself as a finished member.
            DestroyWindow(window_);
            throw std::runtime_error("the notification area refused the icon");
        }
    }

    ~NotificationIcon() override {
        remove();
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }

    NotificationIcon(const NotificationIcon&) = delete;
    NotificationIcon& operator=(const NotificationIcon&) = delete;

    // Called on the icon's own thread, as the menu actions are.
    void remove() noexcept override {
        // The flag lets the destructor call this again after a menu action has removed the icon,
        // without a second NIM_DELETE.
        if (shown_) {
            NOTIFYICONDATAW data = base_data();
            Shell_NotifyIconW(NIM_DELETE, &data);
            shown_ = false;
        }
        // WM_QUIT goes to the calling thread's queue, so a call from another thread would not end
        // run().
        PostQuitMessage(0);
    }

    // Handles the icon's messages until remove() ends the loop.
    void run() {
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

  private:
    NOTIFYICONDATAW base_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = ICON_ID;
        return data;
    }

    // Serves the first showing and the return after a taskbar restart. shown_ is set once the
    // shell has accepted the icon, so remove() never deletes one that was refused.
    bool add() {
        NOTIFYICONDATAW data = base_data();
        // Under version 4 behaviour the standard tooltip appears only with NIF_SHOWTIP.
        data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
        data.uCallbackMessage = CALLBACK_MESSAGE;
        data.hIcon = icon_.get();
        // szTip holds 128 UTF-16 units, so at most 127 are copied and the zeroed structure
        // supplies the terminating NUL.
        const std::wstring tip =
            win32::to_utf16(description_.tooltip).substr(0, std::size(data.szTip) - 1);
        tip.copy(data.szTip, tip.size());
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            return false;
        }
        // Version 4 puts the event in the low word of lparam and the screen position in wparam, as
        // handle() expects. The setting belongs to the added icon, so it follows each NIM_ADD.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        shown_ = true;
        return true;
    }

    // The state is checked here although the menu greys out disabled items, because a double click
    // reaches the default item without the menu.
    void run_item(std::size_t index) {
        if (index >= description_.menu.size()) {
            return;
        }
        const auto& item = description_.menu[index];
        if (item.enabled && !item.separator && item.action) {
            item.action(*this);
        }
    }

    void run_default() {
        for (std::size_t index = 0; index < description_.menu.size(); ++index) {
            // The first default item ends the search even when it is disabled; then nothing runs.
            if (description_.menu[index].is_default) {
                run_item(index);
                return;
            }
        }
    }

    // Builds the menu afresh for each showing and blocks until it closes, then runs the chosen
    // action on this same thread.
    void show_menu(int x, int y) {
        const MenuHandle menu(CreatePopupMenu());
        if (!menu) {
            return;
        }
        for (std::size_t index = 0; index < description_.menu.size(); ++index) {
            const auto& item = description_.menu[index];
            // Separators use up a number too, so a command maps straight back to its index: item 2
            // gets command 3, and 3 - 1 finds item 2.
            const auto command = static_cast<UINT_PTR>(FIRST_COMMAND + index);
            if (item.separator) {
                AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
                continue;
            }
            const std::wstring text = win32::to_utf16(item.text);
            AppendMenuW(menu.get(), MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command,
                        text.c_str());
            if (item.is_default) {
                SetMenuDefaultItem(menu.get(), static_cast<UINT>(command), FALSE);
            }
        }
        // The menu closes when the user clicks elsewhere only if our window
        // is in the foreground while it is shown.
        SetForegroundWindow(window_);
        // TPM_RETURNCMD makes the choice the return value, so no WM_COMMAND handling is needed.
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(
            menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, window_, nullptr));
        // Notification-area menus need this empty message after they close; without it the next
        // menu may vanish as soon as it opens.
        PostMessageW(window_, WM_NULL, 0, 0);
        if (chosen >= FIRST_COMMAND) {
            run_item(chosen - FIRST_COMMAND);
        }
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == CALLBACK_MESSAGE) {
            switch (LOWORD(lparam)) {
            case WM_CONTEXTMENU:
                // The coordinates are signed: on a monitor left of the primary one x may be -100,
                // which LOWORD would read as 65436.
                show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
                break;
            case WM_LBUTTONDBLCLK:
            case NIN_KEYSELECT:
                run_default();
                break;
            default:
                break;
            }
            return 0;
        }
        // RegisterWindowMessageW gives 0 on failure, which equals WM_NULL; without the second test
        // the message posted by show_menu would add the icon again.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // The old icon went with the old taskbar; if add() fails, the flag correctly stays
            // false.
            shown_ = false;
            add(); // Explorer restarted: show the icon again
            return 0;
        }
        return DefWindowProcW(window_, message, wparam, lparam);
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        // WM_NCCREATE carries the pointer given to CreateWindowExW; storing it in the window lets
        // later messages find their object.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* icon = reinterpret_cast<NotificationIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Messages sent during CreateWindowExW arrive before window_ is assigned, so they get the
        // default handling.
        if (icon == nullptr || icon->window_ == nullptr) {
            return DefWindowProcW(window, message, wparam, lparam);
        }
        return icon->handle(message, wparam, lparam);
    }

    // Must stay declared before icon_: members are initialised in this order, and icon_ is built
    // from this image.
    TrayIconDescription description_;
    IconHandle icon_;
    UINT taskbar_created_;
    HWND window_ = nullptr;
    bool shown_ = false;
};

} // namespace

// Creates the icon on the thread that will run its message loop, and reports through the promise
// whether it was shown.
bool start_tray_icon(TrayIconDescription description) {
    std::promise<bool> shown;
    auto answer = shown.get_future();
    try {
        // The thread owns the icon for the rest of the process and is not
        // waited for: it does not keep the process alive.
        std::thread([description = std::move(description), shown = std::move(shown)]() mutable {
            set_current_thread_name("orvik-print-tray");
            std::unique_ptr<NotificationIcon> icon;
            try {
                icon = std::make_unique<NotificationIcon>(std::move(description));
            } catch (const std::exception&) {
                shown.set_value(false);
                return;
            }
            // Answered before the loop starts; otherwise the caller would wait until the icon is
            // removed.
            shown.set_value(true);
            icon->run();
        }).detach();
    } catch (const std::exception&) {
        return false;
    }
    return answer.get();
}

} // namespace orvik::platform
