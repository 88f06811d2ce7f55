// Qt makes the program aware of each monitor's scale, so GetWindowRect,
// the monitors' work areas and SetWindowPos all speak in the screen's own
// pixels.

#include "device_pixels.h"
#include "pixel_scale.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <cstring>
#include <vector>

#include <windows.h>

namespace desktop {

namespace {

// The window's native handle, without making one: a window not yet shown
// has none.
HWND native_window(QWindow *window)
{
    if (!window || !window->handle())
        return nullptr;
    return reinterpret_cast<HWND>(window->winId());
}

// A move_in_device_pixels under way: its moves are meant.
bool moving = false;

using pixel_scale::to_logical;
using pixel_scale::to_pixels;

// Whether moving `hwnd` to `to` only puts it where Qt rounds its logical
// place, from a pixel that Qt takes for that same place: then it is no move.
bool rounding_move(QWindow *window, HWND hwnd, POINT to)
{
    RECT rect{};
    const QScreen *screen = window->screen();
    if (!screen || !GetWindowRect(hwnd, &rect) || (to.x == rect.left && to.y == rect.top))
        return false;
    const QPoint origin = screen->geometry().topLeft();
    const qreal ratio = window->devicePixelRatio();
    const QPoint logical = window->position();
    return to.x == to_pixels(logical.x(), origin.x(), ratio) && to.y == to_pixels(logical.y(), origin.y(), ratio) &&
           to_logical(rect.left, origin.x(), ratio) == logical.x() &&
           to_logical(rect.top, origin.y(), ratio) == logical.y();
}

class PlaceKeeper final : public QAbstractNativeEventFilter {
  public:
    void keep(QWindow *window) { windows.emplace_back(window); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "windows_generic_MSG")
            return false;
        auto *msg = static_cast<MSG *>(message);
        switch (msg->message) {
        case WM_ENTERSIZEMOVE:
        case WM_EXITSIZEMOVE:
            if (kept(msg->hwnd))
                in_system_move = msg->message == WM_ENTERSIZEMOVE ? msg->hwnd : nullptr;
            return false;
        case WM_WINDOWPOSCHANGING:
            if (!moving && msg->hwnd != in_system_move) {
                if (QWindow *window = kept(msg->hwnd))
                    refuse_rounding(window, msg->hwnd, *reinterpret_cast<WINDOWPOS *>(msg->lParam));
            }
            return false;
        default:
            return false;
        }
    }

    QWindow *kept(HWND hwnd)
    {
        std::erase_if(windows, [](const QPointer<QWindow> &window) { return window.isNull(); });
        for (const QPointer<QWindow> &window : windows) {
            if (native_window(window) == hwnd)
                return window;
        }
        return nullptr;
    }

    static void refuse_rounding(QWindow *window, HWND hwnd, WINDOWPOS &pos)
    {
        if (!(pos.flags & SWP_NOMOVE) && rounding_move(window, hwnd, POINT{pos.x, pos.y}))
            pos.flags |= SWP_NOMOVE;
    }

  private:
    std::vector<QPointer<QWindow>> windows;
    HWND in_system_move = nullptr;
};

PlaceKeeper *keeper = nullptr;

// Qt paints a translucent window with UpdateLayeredWindowIndirect, which
// also puts the window at the place it is given (and, unlike SetWindowPos,
// asks the window nothing first): given the window's own place where that
// is Qt's rounding, the window stays where it is.
using UpdateLayered = BOOL(WINAPI *)(HWND, const UPDATELAYEREDWINDOWINFO *);
UpdateLayered update_layered = nullptr;

BOOL WINAPI update_layered_in_place(HWND hwnd, const UPDATELAYEREDWINDOWINFO *info)
{
    if (info && info->pptDst && !moving) {
        if (QWindow *window = keeper->kept(hwnd); window && rounding_move(window, hwnd, *info->pptDst)) {
            UPDATELAYEREDWINDOWINFO in_place = *info;
            in_place.pptDst = nullptr;
            return update_layered(hwnd, &in_place);
        }
    }
    return update_layered(hwnd, info);
}

// Points `module`'s import of `function` from `library` at `replacement`;
// the import's address before, or null when the module has no such import.
void *replace_import(HMODULE module, const char *library, const char *function, void *replacement)
{
    auto *base = reinterpret_cast<BYTE *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || imports.VirtualAddress == 0)
        return nullptr;
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), library) != 0)
            continue;
        const DWORD names_at = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto *name = reinterpret_cast<IMAGE_THUNK_DATA *>(base + names_at);
        auto *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; name->u1.AddressOfData; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto *by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), function) != 0)
                continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection))
                return nullptr;
            void *before = reinterpret_cast<void *>(slot->u1.Function);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
            return before;
        }
    }
    return nullptr;
}

// The module that paints `hwnd`: the one its window procedure, Qt's, is in
// (the windows platform plugin, or the program where Qt is linked in).
void paint_in_place(HWND hwnd)
{
    HMODULE painter = nullptr;
    const auto procedure = reinterpret_cast<LPCWSTR>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            procedure, &painter))
        return;
    void *before = replace_import(painter, "user32.dll", "UpdateLayeredWindowIndirect",
                                  reinterpret_cast<void *>(&update_layered_in_place));
    update_layered = reinterpret_cast<UpdateLayered>(before);
}

} // namespace

std::optional<QRect> device_geometry(QWindow *window)
{
    const HWND hwnd = native_window(window);
    RECT rect{};
    if (!hwnd || !GetWindowRect(hwnd, &rect))
        return std::nullopt;
    return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

std::optional<QRect> device_available_area(QWindow *window)
{
    const HWND hwnd = native_window(window);
    if (!hwnd)
        return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info))
        return std::nullopt;
    const RECT &work = info.rcWork;
    return QRect(work.left, work.top, work.right - work.left, work.bottom - work.top);
}

// The drag hands over to the system's move loop at the window's exact
// pixel (window_manager_move_windows.cpp) and reads no pointer here.
std::optional<QPoint> device_pointer(QWindow *, quint64)
{
    return std::nullopt;
}

bool reads_device_pointer(QWindow *)
{
    return false;
}

bool move_in_device_pixels(QWindow *window, QPoint at)
{
    const HWND hwnd = native_window(window);
    if (!hwnd)
        return false;
    moving = true;
    const bool moved = SetWindowPos(hwnd, nullptr, at.x(), at.y(), 0, 0,
                                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    moving = false;
    return moved;
}

void keep_device_place(QWindow *window)
{
    const HWND hwnd = native_window(window);
    if (!hwnd)
        return;
    // The application owns the filter from its first window on.
    if (!keeper) {
        keeper = new PlaceKeeper;
        QCoreApplication::instance()->installNativeEventFilter(keeper);
        paint_in_place(hwnd);
    }
    keeper->keep(window);
}

} // namespace desktop
