// A small Win32 program that the wine tests run in the same prefix as the
// program under test, to see its window as Windows sees it and to press keys
// the way a user's keyboard would.
//
//   window_probe find TITLE SECONDS   wait for a visible top-level window of
//                                     that title (trailing spaces aside, as
//                                     an installer's pages add them); print
//                                     its rectangle,
//                                     style bits and process id as key=value
//                                     lines
//   window_probe press COMBINATION    press and release, e.g. ctrl+alt+r
//   window_probe hold COMBINATION     register it as a hotkey, print "held",
//                                     and keep it until killed
//   window_probe close TITLE          ask the window to close (WM_CLOSE)
//   window_probe endsession TITLE SECONDS|terminate
//                                     end the session for the window's
//                                     process as a sign-out does; print how
//                                     long the process took to end, 0 if
//                                     within SECONDS; or, told to go by a
//                                     line on standard input, terminate it
//                                     once answered, as Windows does
//   window_probe file EXE             print the icons and version strings
//                                     that Explorer shows for the file
//   window_probe instance SECONDS     wait for the running program's hidden
//                                     instance window; print its process's
//                                     id, command line and parent process
//   window_probe click TITLE TEXT SECONDS
//                                     wait for a button or radio button
//                                     showing TEXT (without its "&") in a
//                                     window of that title, and click it
//   window_probe button TITLE TEXT SECONDS
//                                     the same without the click
//   window_probe rightclick TITLE     right-click the middle of the window
//   window_probe pose closing|dying   play a running program that a second
//                                     start finds: hold its mutex and
//                                     instance window, print "ready", and
//                                     when asked to show the card, say it
//                                     is closing and go, or die unanswering
//
// Exit status 0 on success, 1 when the window is not there, 2 on bad usage.

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

struct Search {
    std::wstring title;
    bool trim = false;
    HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    std::wstring title = text;
    while (search->trim && !title.empty() && title.back() == L' ')
        title.pop_back();
    if (search->title == title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find_window(const std::wstring &title, bool trim = false)
{
    Search search{title, trim};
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
    while (!(window = find_window(widen(title), true))) {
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
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::printf("pid=%lu\n", pid);
    // WS_CAPTION is two bits (border and title bar); a frameless window has neither.
    std::printf("caption=%d\nthickframe=%d\npopup=%d\ntopmost=%d\nlayered=%d\n", (style & WS_CAPTION) != 0,
                (style & WS_THICKFRAME) != 0, (style & WS_POPUP) != 0, (ex_style & WS_EX_TOPMOST) != 0,
                (ex_style & WS_EX_LAYERED) != 0);
    return 0;
}

// The virtual-key codes of a combination such as ctrl+alt+r, modifiers first.
bool parse_keys(const char *combination, std::vector<WORD> &keys)
{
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
            return false;
        }
    }
    return !keys.empty();
}

// Virtual-key codes, not scan codes: wine turns only those into WM_HOTKEY.
int press(const char *combination)
{
    std::vector<WORD> keys;
    if (!parse_keys(combination, keys))
        return 2;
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

// Holds the combination as another program would, until killed.
int hold(const char *combination)
{
    std::vector<WORD> keys;
    if (!parse_keys(combination, keys))
        return 2;
    UINT modifiers = MOD_NOREPEAT;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
        modifiers |= keys[i] == VK_CONTROL ? MOD_CONTROL
                     : keys[i] == VK_MENU  ? MOD_ALT
                     : keys[i] == VK_SHIFT ? MOD_SHIFT
                                           : MOD_WIN;
    if (!RegisterHotKey(nullptr, 1, modifiers, keys.back())) {
        std::fprintf(stderr, "window_probe: RegisterHotKey failed (%lu)\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

struct ProcessWindows {
    DWORD pid = 0;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM data)
{
    auto *collected = reinterpret_cast<ProcessWindows *>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == collected->pid)
        collected->windows.push_back(window);
    return TRUE;
}

// Ends the session for the process of the window titled TITLE as Windows
// does at a sign-out: WM_QUERYENDSESSION to each of its top-level windows,
// then WM_ENDSESSION, and prints how long the process then took to end by
// itself (Windows, and wine's wineboot, would end it at once).
//
// With `terminate`, it does what Windows then does: it prints "ready",
// waits for a line on standard input, ends the session and terminates the
// process as soon as the last window has answered.
int endsession(const char *title, const char *seconds, bool terminate)
{
    const HWND card = find_window(widen(title));
    if (!card)
        return 1;
    ProcessWindows collected;
    GetWindowThreadProcessId(card, &collected.pid);
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, collected.pid);
    if (!process)
        return 1;
    if (terminate) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof(line), stdin))
            return 1;
    }
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&collected));
    constexpr UINT wait_ms = 5000;
    for (HWND window : collected.windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, wait_ms, &answer);
        if (answer == 0) {
            std::printf("refused=%p\n", static_cast<void *>(window));
            return 1;
        }
    }
    for (HWND window : collected.windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, wait_ms, &answer);
    }
    const DWORD answered = GetTickCount();
    if (terminate) {
        TerminateProcess(process, 0);
        std::printf("windows=%zu\nterminated=1\n", collected.windows.size());
        CloseHandle(process);
        return 0;
    }
    const DWORD ended = WaitForSingleObject(process, static_cast<DWORD>(std::atof(seconds) * 1000));
    std::printf("windows=%zu\nended=%d\nms=%lu\n", collected.windows.size(), ended == WAIT_OBJECT_0,
                GetTickCount() - answered);
    CloseHandle(process);
    return ended == WAIT_OBJECT_0 ? 0 : 1;
}

int close(const char *title)
{
    HWND window = find_window(widen(title));
    if (!window)
        return 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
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
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) ||
        length < sizeof(Translation))
        return 1;
    VS_FIXEDFILEINFO *fixed = nullptr;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
        std::printf("FileVersionNumber=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    for (const wchar_t *key : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription", L"Comments"}) {
        wchar_t query[128];
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page,
                      key);
        wchar_t *value = nullptr;
        if (VerQueryValueW(info.data(), query, reinterpret_cast<void **>(&value), &length) && value)
            std::printf("%s=%s\n", narrow(key).c_str(), narrow(value).c_str());
    }
    return 0;
}

// The command line of another process, from its process parameters.
std::wstring command_line(HANDLE process)
{
    using Query = NTSTATUS(NTAPI *)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return {};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        return {};
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, nullptr))
        return {};
    return text;
}

struct ProcessEntry {
    DWORD parent = 0;
    std::wstring exe;
};

ProcessEntry process_entry(DWORD pid)
{
    ProcessEntry found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            found.parent = entry.th32ParentProcessID;
            found.exe = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

int instance(const char *seconds)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atof(seconds) * 1000);
    HWND window = nullptr;
    while (!(window = FindWindowW(L"VartelRNG.Instance", nullptr))) {
        if (static_cast<LONG>(GetTickCount() - deadline) > 0)
            return 1;
        Sleep(100);
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    std::printf("pid=%lu\nvisible=%d\n", pid, IsWindowVisible(window) ? 1 : 0);
    if (process) {
        std::printf("command_line=%s\n", narrow(command_line(process).c_str()).c_str());
        CloseHandle(process);
    }
    // The parent may have exited since; its id is still in the entry.
    const ProcessEntry self = process_entry(pid);
    const ProcessEntry parent = process_entry(self.parent);
    std::printf("parent_pid=%lu\nparent_exe=%s\n", self.parent, narrow(parent.exe.c_str()).c_str());
    return 0;
}

struct ControlSearch {
    std::wstring text;
    HWND found = nullptr;
};

BOOL CALLBACK match_control(HWND control, LPARAM data)
{
    auto *search = reinterpret_cast<ControlSearch *>(data);
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    std::wstring plain;
    for (const wchar_t *c = text; *c; ++c)
        if (*c != L'&')
            plain += *c;
    if (IsWindowVisible(control) && IsWindowEnabled(control) && plain == search->text) {
        search->found = control;
        return FALSE;
    }
    return TRUE;
}

int click(const char *title, const char *text, const char *seconds, bool press = true)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atof(seconds) * 1000);
    for (;;) {
        if (HWND window = find_window(widen(title), true)) {
            ControlSearch search{widen(text)};
            EnumChildWindows(window, match_control, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                // Posted: a button that ends a page may block its sender.
                if (press)
                    PostMessageW(search.found, BM_CLICK, 0, 0);
                return 0;
            }
        }
        if (static_cast<LONG>(GetTickCount() - deadline) > 0)
            return 1;
        Sleep(100);
    }
}

int rightclick(const char *title)
{
    HWND window = find_window(widen(title));
    if (!window)
        return 1;
    RECT rect{};
    GetWindowRect(window, &rect);
    SetForegroundWindow(window);
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    Sleep(100);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2 ? 0 : 1;
}

// Set when the pose has been asked to show its card.
bool pose_asked = false;
bool pose_dies = false;

LRESULT CALLBACK pose_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    static const UINT activate = RegisterWindowMessageW(L"VartelRNG.Activate");
    if (message != activate)
        return DefWindowProcW(window, message, wparam, lparam);
    if (pose_dies)
        ExitProcess(0);
    pose_asked = true;
    return 2; // closing
}

int pose(const char *how)
{
    pose_dies = std::strcmp(how, "dying") == 0;
    if (!pose_dies && std::strcmp(how, "closing") != 0)
        return 2;
    // Held as the program holds it; a program that just ended may still
    // have it for a moment.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\VartelRNG.Instance");
    const DWORD held = mutex ? WaitForSingleObject(mutex, 10000) : WAIT_FAILED;
    if (held != WAIT_OBJECT_0 && held != WAIT_ABANDONED)
        return 1;
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = pose_procedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"VartelRNG.Instance";
    RegisterClassExW(&description);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"VartelRNG.Instance", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  description.hInstance, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD deadline = GetTickCount() + 60000;
    MSG message;
    while (!pose_asked && static_cast<LONG>(GetTickCount() - deadline) < 0) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        if (!pose_asked)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    // Gone, as a closing program goes.
    DestroyWindow(window);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return pose_asked ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int status = 2;
    if (argc == 4 && std::strcmp(argv[1], "find") == 0)
        status = find(argv[2], argv[3]);
    else if (argc == 3 && std::strcmp(argv[1], "press") == 0)
        status = press(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        status = hold(argv[2]);
    else if (argc == 4 && std::strcmp(argv[1], "endsession") == 0)
        status = endsession(argv[2], argv[3], std::strcmp(argv[3], "terminate") == 0);
    else if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        status = close(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "file") == 0)
        status = file(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "instance") == 0)
        status = instance(argv[2]);
    else if (argc == 5 && std::strcmp(argv[1], "click") == 0)
        status = click(argv[2], argv[3], argv[4]);
    else if (argc == 5 && std::strcmp(argv[1], "button") == 0)
        status = click(argv[2], argv[3], argv[4], false);
    else if (argc == 3 && std::strcmp(argv[1], "rightclick") == 0)
        status = rightclick(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "pose") == 0)
        status = pose(argv[2]);
    else
        std::fprintf(stderr,
                     "usage: window_probe find TITLE SECONDS | press|hold COMBINATION | close TITLE | file EXE"
                     " | endsession TITLE SECONDS|terminate | instance SECONDS | click|button TITLE TEXT SECONDS | "
                     "rightclick TITLE | pose closing|dying\n");
    std::fflush(stdout);
    return status;
}
