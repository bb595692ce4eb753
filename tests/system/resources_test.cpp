// System tests of the resources built into pellix.exe, read from the program file itself
// (loaded as a data file, not run): the menu "Menu", the panel "MAINDIALOG", the About box
// "ABOUT" and the icon. The driver's logic finds controls and menu items by identifier and
// relies on some of their styles (a slot list that notifies and keeps the order it is
// filled in, log lists that sort, a text box that scrolls for 255 characters); the
// operator relies on the texts; the About box is found by its title. Each template is
// walked as written, then made by Windows (hidden) to see that every control the logic
// names is there with its class.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

// pellix.exe beside this test program.
std::string programPath(const char* program) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string self(path, length);
  return self.substr(0, self.find_last_of('\\') + 1) + program;
}

// "#n", as resource tools name an ordinal.
std::string ordinalName(int n) {
  std::string name = "#";
  name += std::to_string(n);
  return name;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// One control of a dialog template (DLGTEMPLATE and DLGITEMTEMPLATE, as "DIALOG" makes them).
struct TemplateItem {
  DWORD style = 0;
  int id = 0;             // -1 for the unnamed ones
  std::string className;  // upper case; the predefined classes' ordinals named
  std::string text;
};

struct DialogTemplate {
  const BYTE* bytes = nullptr;  // the resource, for Windows to make the dialog from
  DWORD style = 0;
  std::string caption, font;
  int pointSize = 0;
  std::vector<TemplateItem> items;
  const TemplateItem* item(int id) const {
    for (const TemplateItem& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
};

// Reads the words of a template, with a bound: a short resource ends the walk (`ok` false).
class TemplateReader {
 public:
  TemplateReader(const BYTE* data, DWORD size) : start_(data), at_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  WORD word() {
    if (at_ + 2 > end_) return fail();
    WORD value;
    std::memcpy(&value, at_, 2);
    at_ += 2;
    return value;
  }
  DWORD dword() {
    const DWORD low = word();
    return low | (static_cast<DWORD>(word()) << 16);
  }
  // A NUL-terminated UTF-16 string after its first word (ASCII only in our resources).
  std::string rest(WORD first) {
    std::string text;
    for (WORD c = first; c != 0 && ok_; c = word()) text += static_cast<char>(c);
    return text;
  }
  // sz_Or_Ord: nothing (0), an ordinal (0xFFFF, n) or a string.
  std::string nameOrOrdinal(int* ordinal = nullptr) {
    const WORD first = word();
    if (first == 0xFFFF) {
      const WORD n = word();
      if (ordinal) *ordinal = n;
      return ordinalName(n);
    }
    return rest(first);
  }
  void alignToDword() {
    while ((at_ - start_) % 4 != 0 && at_ < end_) ++at_;
  }
  void skip(std::size_t bytes) {
    if (at_ + bytes > end_)
      fail();
    else
      at_ += bytes;
  }

 private:
  WORD fail() {
    ok_ = false;
    at_ = end_;
    return 0;
  }
  const BYTE* start_;
  const BYTE* at_;
  const BYTE* end_;
  bool ok_ = true;
};

std::string predefinedClass(int ordinal) {
  switch (ordinal) {
    case 0x80:
      return "BUTTON";
    case 0x81:
      return "EDIT";
    case 0x82:
      return "STATIC";
    case 0x83:
      return "LISTBOX";
    case 0x84:
      return "SCROLLBAR";
    case 0x85:
      return "COMBOBOX";
    default:
      return ordinalName(ordinal);
  }
}

std::optional<DialogTemplate> walkTemplate(const BYTE* data, DWORD size) {
  TemplateReader in(data, size);
  DialogTemplate dialog;
  dialog.bytes = data;
  dialog.style = in.dword();
  in.dword();  // extended style
  const WORD count = in.word();
  in.skip(4 * sizeof(short));  // x, y, cx, cy
  in.nameOrOrdinal();          // menu
  in.nameOrOrdinal();          // class
  dialog.caption = in.rest(in.word());
  if (dialog.style & DS_SETFONT) {
    dialog.pointSize = in.word();
    dialog.font = in.rest(in.word());
  }
  for (WORD i = 0; i < count && in.ok(); ++i) {
    in.alignToDword();
    TemplateItem item;
    item.style = in.dword();
    in.dword();                  // extended style
    in.skip(4 * sizeof(short));  // x, y, cx, cy
    const WORD id = in.word();
    item.id = id == 0xFFFF ? -1 : id;
    int ordinal = -1;
    const std::string className = in.nameOrOrdinal(&ordinal);
    item.className = ordinal >= 0 ? predefinedClass(ordinal) : upper(className);
    item.text = in.nameOrOrdinal();
    in.skip(in.word());  // creation data
    dialog.items.push_back(item);
  }
  if (!in.ok()) return std::nullopt;
  return dialog;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExA(programPath("pellix.exe").c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module) << "pellix.exe cannot be loaded as a data file, error " << GetLastError();
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }

  // The template's bytes; null when the resource is missing.
  const BYTE* resource(const char* name, LPCSTR type, DWORD* size) const {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) return nullptr;
    *size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    return loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  }

  // Nothing when the dialog is missing or its template ends early.
  std::optional<DialogTemplate> dialogTemplate(const char* name) const {
    DWORD size = 0;
    const BYTE* data = resource(name, MAKEINTRESOURCEA(5) /* RT_DIALOG */, &size);
    if (!data) return std::nullopt;
    return walkTemplate(data, size);
  }

  HMODULE module = nullptr;
};

// What a control must be: its class and text, styles it must have and styles it must not.
struct ControlWanted {
  int id;
  const char* className;
  std::string text;
  DWORD must, mustNot;
};

void expectControls(const DialogTemplate& dialog, const std::vector<ControlWanted>& wanted) {
  for (const ControlWanted& w : wanted) {
    SCOPED_TRACE("control " + std::to_string(w.id));
    const auto count = std::count_if(dialog.items.begin(), dialog.items.end(),
                                     [&](const TemplateItem& i) { return i.id == w.id; });
    ASSERT_EQ(count, 1) << "each identifier names one control";
    const TemplateItem& item = *dialog.item(w.id);
    EXPECT_EQ(item.className, w.className);
    EXPECT_EQ(item.text, w.text);
    EXPECT_EQ(item.style & w.must, w.must) << std::hex << "styles 0x" << item.style;
    EXPECT_EQ(item.style & w.mustNot, 0u) << std::hex << "styles 0x" << item.style;
    EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE | WS_DISABLED), DWORD{WS_CHILD | WS_VISIBLE})
        << "shown and enabled from the start";
  }
}

INT_PTR CALLBACK quietDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Windows makes the dialog from the template (hidden): every control the logic names is
// found by its identifier, with the class the template gives it.
void expectMadeByWindows(const DialogTemplate& made, const std::vector<ControlWanted>& wanted,
                         bool child) {
  HWND parent = nullptr;
  if (child)
    parent = CreateWindowExA(0, "STATIC", "panel parent", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND dialog =
      CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(made.bytes),
                                 parent, quietDialogProc, 0);
  ASSERT_TRUE(dialog) << "Windows did not make the dialog, error " << GetLastError();
  for (const ControlWanted& w : wanted) {
    const HWND control = GetDlgItem(dialog, w.id);
    char className[64] = {};
    if (control) GetClassNameA(control, className, sizeof className);
    EXPECT_EQ(upper(className), w.className) << "control " << w.id;
  }
  DestroyWindow(dialog);
  if (parent) DestroyWindow(parent);
}

TEST_F(Resources, PanelHasEveryControlTheLogicAndTheOperatorUse) {
  const auto panel = dialogTemplate("MAINDIALOG");
  ASSERT_TRUE(panel) << "no dialog MAINDIALOG, or its template ends early";
  // A child that fills the main window: no frame or caption of its own.
  EXPECT_EQ(panel->style & (WS_CHILD | WS_POPUP | WS_CAPTION), DWORD{WS_CHILD});
  EXPECT_EQ(panel->font, "Fixedsys");
  EXPECT_EQ(panel->pointSize, 8);
  const DWORD button = BS_DEFPUSHBUTTON | WS_TABSTOP;
  const std::vector<ControlWanted> wanted = {
      {IDC_STORE, "BUTTON", "Store", button, WS_DISABLED},
      {IDC_LOCK_STATUS, "BUTTON", "Lock Status", button, 0},
      // Entry i is slot i + 1: the list must keep the order it is filled in, and notify.
      {IDC_SLOT_LIST, "LISTBOX", "", LBS_NOTIFY | LBS_MULTICOLUMN | WS_HSCROLL, LBS_SORT},
      // The log lists show their lines sorted.
      {IDC_FILE_LIST, "LISTBOX", "", LBS_SORT | LBS_NOTIFY | WS_VSCROLL, 0},
      {IDC_PRINTER_LIST, "LISTBOX", "", LBS_SORT | LBS_NOTIFY | WS_VSCROLL, 0},
      // 255 characters fit only in a box that scrolls; the operator types into it.
      {IDC_SLOT_TEXT, "EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, ES_READONLY | ES_NUMBER},
      {IDC_DRIVER_STATE, "STATIC", "", SS_CENTER, 0},
      {IDC_CONTROL_STATE, "STATIC", "", SS_CENTER, 0},
      {IDC_INTERFACE_MODE, "STATIC", "", SS_CENTER, 0},
      {IDC_TX_COUNT, "STATIC", "00000000", SS_CENTER, 0},
      {IDC_RX_COUNT, "STATIC", "00000000", SS_CENTER, 0},
  };
  expectControls(*panel, wanted);
  // The captions of the fields, as the operator reads them.
  std::vector<std::string> captions;
  for (const TemplateItem& item : panel->items)
    if (item.id == -1 && item.className == "STATIC") captions.push_back(item.text);
  EXPECT_EQ(captions, (std::vector<std::string>{"Driver", "Control", "Interface", "Tx", "Rx",
                                                "Information Slot", "File", "Printer"}));
  expectMadeByWindows(*panel, wanted, true);
}

TEST_F(Resources, AboutBoxIsFoundByItsTitleAndHasItsLines) {
  const auto about = dialogTemplate("ABOUT");
  ASSERT_TRUE(about) << "no dialog ABOUT, or its template ends early";
  EXPECT_EQ(about->caption, "Dialog") << "the box is found by this title";
  const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  EXPECT_EQ(about->style & frame, frame);
  EXPECT_EQ(about->style & (WS_CHILD | WS_VISIBLE), 0u);
  const std::vector<ControlWanted> wanted = {
      // Enter closes the box through its default button.
      {IDOK, "BUTTON", "Ok", BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
      {IDC_ABOUT_VERSION, "STATIC", "- - -", SS_CENTER, 0},
      {IDC_ABOUT_BUILD, "STATIC", "- - -", SS_CENTER, 0},
      {IDC_ABOUT_IDENTITY, "STATIC", "- - -", SS_CENTER, 0},
  };
  expectControls(*about, wanted);
  std::vector<std::string> fixed;
  for (const TemplateItem& item : about->items)
    if (item.id == -1) fixed.push_back(item.text);
  EXPECT_EQ(fixed, (std::vector<std::string>{"IDIcon", "Pellix", "Slot driver for Tolm"}));
  DWORD iconSize = 0;
  EXPECT_TRUE(resource("IDicon", MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, &iconSize))
      << "the icon that the box and the main window show";
  expectMadeByWindows(*about, wanted, false);
}

struct MenuWanted {
  std::string text;
  int id;  // 0 for a popup
  std::vector<MenuWanted> items;
};

TEST_F(Resources, MenuHasTheCommandsTheDriverHandles) {
  HMENU menu = LoadMenuA(module, "Menu");
  ASSERT_TRUE(menu) << "no menu \"Menu\", error " << GetLastError();
  const std::vector<MenuWanted> wanted = {
      {"File", 0, {{"e&Xit", IDM_EXIT, {}}}},
      {"&Keyboard", 0, {{"&Enable", IDM_KEYBOARD_ENABLE, {}}}},
      {"&Slot", IDM_SLOT, {}},
      {"&Info", IDM_INFO, {}},
      {"S&tore", IDM_STORE, {}},
      {"&Lock", IDM_LOCK, {}},
      {"&About", IDM_ABOUT, {}},
  };
  // Every item as the resource leaves it: enabled and unchecked (the driver sets the start
  // state itself).
  const auto expectItems = [](HMENU m, const std::vector<MenuWanted>& items, auto& self) -> void {
    ASSERT_EQ(GetMenuItemCount(m), static_cast<int>(items.size()));
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const MenuWanted& w = items[static_cast<std::size_t>(i)];
      SCOPED_TRACE(w.text);
      char text[64] = {};
      MENUITEMINFOA info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
      info.dwTypeData = text;
      info.cch = sizeof text;
      ASSERT_TRUE(GetMenuItemInfoA(m, static_cast<UINT>(i), TRUE, &info));
      EXPECT_EQ(std::string(text), w.text);
      EXPECT_EQ(info.fState & (MFS_GRAYED | MFS_CHECKED), 0u);
      if (w.id == 0) {
        ASSERT_TRUE(info.hSubMenu) << "a popup";
        self(info.hSubMenu, w.items, self);
      } else {
        EXPECT_FALSE(info.hSubMenu);
        EXPECT_EQ(info.wID, static_cast<UINT>(w.id));
      }
    }
  };
  expectItems(menu, wanted, expectItems);
  DestroyMenu(menu);
}

}  // namespace
}  // namespace pellix::systest
