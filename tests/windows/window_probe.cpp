// A small Win32 program that the wine tests run in the same prefix as the
// program under test, to see its window as Windows sees it and to press keys
// the way a user's keyboard would.
//
//   window_probe find TITLE SECONDS   wait for a visible top-level window of
//                                     that exact title; print its rectangle
//                                     and style bits as key=value lines
//   window_probe press COMBINATION    press and release, e.g. ctrl+alt+r
//   window_probe close TITLE          ask the window to close (WM_CLOSE)
//   window_probe file EXE             print the icons and version strings
//                                     that Explorer shows for the file
//
// Exit status 0 on success, 1 when the window is not there, 2 on bad usage.

#include <windows.h>

#include <shellapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (search->title == text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find_window(const std::wstring &title)
{
    Search search{title};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring widen(const char *text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
    return result;
}

int find(const char *title, const char *seconds)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atof(seconds) * 1000);
    HWND window = nullptr;
    while (!(window = find_window(widen(title)))) {
        if (static_cast<LONG>(GetTickCount() - deadline) > 0)
            return 1;
        Sleep(100);
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    std::printf("x=%ld\ny=%ld\nwidth=%ld\nheight=%ld\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    // WS_CAPTION is two bits (border and title bar); a frameless window has neither.
    std::printf("caption=%d\nthickframe=%d\npopup=%d\ntopmost=%d\nlayered=%d\n",
                (style & WS_CAPTION) != 0, (style & WS_THICKFRAME) != 0, (style & WS_POPUP) != 0,
                (ex_style & WS_EX_TOPMOST) != 0, (ex_style & WS_EX_LAYERED) != 0);
    return 0;
}

// Virtual-key codes, not scan codes: wine turns only those into WM_HOTKEY.
int press(const char *combination)
{
    std::vector<WORD> keys;
    std::string rest = combination;
    while (!rest.empty()) {
        const auto plus = rest.find('+');
        std::string name = rest.substr(0, plus);
        rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "ctrl")
            keys.push_back(VK_CONTROL);
        else if (name == "alt")
            keys.push_back(VK_MENU);
        else if (name == "shift")
            keys.push_back(VK_SHIFT);
        else if (name == "win")
            keys.push_back(VK_LWIN);
        else if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
            keys.push_back(static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0]))));
        else {
            std::fprintf(stderr, "window_probe: unknown key name '%s'\n", name.c_str());
            return 2;
        }
    }
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        std::fprintf(stderr, "window_probe: SendInput sent %u of %u events\n", sent,
                     static_cast<unsigned>(inputs.size()));
        return 1;
    }
    return 0;
}

int close(const char *title)
{
    HWND window = find_window(widen(title));
    if (!window)
        return 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}

std::string narrow(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

int file(const char *path)
{
    const std::wstring name = widen(path);
    std::printf("icons=%u\n", ExtractIconExW(name.c_str(), -1, nullptr, nullptr, 0));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoW(name.c_str(), 0, size, info.data()))
        return 1;
    // The first language and code page the file announces.
    struct Translation {
        WORD language;
        WORD code_page;
    } *translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                        &length) ||
        length < sizeof(Translation))
        return 1;
    for (const wchar_t *key : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription"}) {
        wchar_t query[128];
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                      translation->code_page, key);
        wchar_t *value = nullptr;
        if (VerQueryValueW(info.data(), query, reinterpret_cast<void **>(&value), &length) && value)
            std::printf("%s=%s\n", narrow(key).c_str(), narrow(value).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int status = 2;
    if (argc == 4 && std::strcmp(argv[1], "find") == 0)
        status = find(argv[2], argv[3]);
    else if (argc == 3 && std::strcmp(argv[1], "press") == 0)
        status = press(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        status = close(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "file") == 0)
        status = file(argv[2]);
    else
        std::fprintf(stderr, "usage: window_probe find TITLE SECONDS | press COMBINATION | close TITLE | file EXE\n");
    std::fflush(stdout);
    return status;
}
