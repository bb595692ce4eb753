// Reading and driving the panel and the About box of a driver process.
#include "panel_windows.h"

#include <vector>

#include "driver_windows.h"
#include "resources/resource_ids.h"

namespace pellix::systest {

namespace {

// Nothing means that the send failed or timed out. An answer of 0 is still an answer and comes
// back as 0, so callers must test the optional before its value.
std::optional<LRESULT> sendBoundedW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL,
                           static_cast<UINT>(WAIT_LIMIT.count()), &result))
    return std::nullopt;
  return static_cast<LRESULT>(result);
}

// Converts in two calls, the first to measure and the second to write. The length is passed
// explicitly, so no terminating null is counted; the conversion rejects a length of 0, hence the
// early return.
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

// Looks at direct children only, and takes the first dialog among them.
HWND findPanel(HWND mainWindow) { return FindWindowExA(mainWindow, nullptr, "#32770", nullptr); }

HWND waitForPanel(HWND mainWindow, std::chrono::milliseconds limit) {
  HWND panel = nullptr;
  waitUntil(
      [&] {
        // Looked up again on each poll, since the main window can be there before its panel.
        panel = findPanel(mainWindow);
        if (!panel) return false;
        const auto mode = controlText(panel, IDC_INTERFACE_MODE);
        // A missing control, a control that does not answer and an empty text all mean that the
        // wait goes on.
        return mode && !mode->empty();
      },
      limit);
  return panel;
}

std::optional<std::string> controlText(HWND dialog, int id) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) return std::nullopt;
  // Holds up to 1023 characters and the null; a longer text is cut. The zero fill makes the result
  // an empty string when the control copies nothing.
  std::vector<char> text(1024, '\0');
  const auto length =
      sendBounded(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  if (!length) return std::nullopt;
  return std::string(text.data());
}

bool setControlText(HWND dialog, int id, const std::string& text) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) return false;
  const auto result = sendBounded(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return result && *result == TRUE;
}

// True says only that the dialog's handler returned within the limit, not that it acted on the
// notification. The control must exist, because its handle travels in lParam.
bool notifyDialog(HWND dialog, int id, WORD code) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) return false;
  return sendBounded(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control))
      .has_value();
}

bool clickButton(HWND dialog, int id) { return notifyDialog(dialog, id, BN_CLICKED); }

bool pickListEntry(HWND dialog, int id, int index, WORD code) {
  const HWND list = GetDlgItem(dialog, id);
  if (!list) return false;
  const auto selected = sendBounded(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // An index past the end makes LB_SETCURSEL return LB_ERR (-1), which differs from the index, so
  // the dialog is not notified of a selection that did not happen.
  return selected && *selected == index && notifyDialog(dialog, id, code);
}

std::optional<int> listCount(HWND dialog, int id) {
  const HWND list = GetDlgItem(dialog, id);
  if (!list) return std::nullopt;
  const auto count = sendBounded(list, LB_GETCOUNT, 0, 0);
  if (!count) return std::nullopt;
  return static_cast<int>(*count);
}

// With no entry selected the result is LB_ERR (-1); nothing is returned only when the list is
// missing or did not answer.
std::optional<int> listSelection(HWND dialog, int id) {
  const HWND list = GetDlgItem(dialog, id);
  if (!list) return std::nullopt;
  const auto selection = sendBounded(list, LB_GETCURSEL, 0, 0);
  if (!selection) return std::nullopt;
  return static_cast<int>(*selection);
}

std::optional<std::string> listEntry(HWND dialog, int id, int index) {
  const HWND list = GetDlgItem(dialog, id);
  if (!list) return std::nullopt;
  const auto length = sendBoundedW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // LB_ERR is the answer for an index outside the list. It has to be caught before the length is
  // used as a size.
  if (!length || *length == LB_ERR) return std::nullopt;
  // LB_GETTEXTLEN does not count the null that LB_GETTEXT writes, so a 5-character entry needs 6
  // elements; the resize below drops the sixth again.
  std::wstring text(static_cast<std::size_t>(*length) + 1, L'\0');
  const auto copied = sendBoundedW(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                   reinterpret_cast<LPARAM>(text.data()));
  if (!copied || *copied == LB_ERR) return std::nullopt;
  text.resize(static_cast<std::size_t>(*copied));
  return narrow(text);
}

HWND waitForAboutBox(DWORD processId, std::chrono::milliseconds limit) {
  // The box exists, with its title, before its controls and its initialisation; it is
  // shown once both are done.
  HWND box = nullptr;
  waitUntil(
      [&] {
        box = findMessageBox(processId, ABOUT_BOX_TITLE);
        return box && IsWindowVisible(box);
      },
      limit);
  // box is set as soon as a poll finds the window, even while it is hidden. The second check turns
  // a wait that ended that way into null.
  return box && IsWindowVisible(box) ? box : nullptr;
}

}  // namespace pellix::systest
