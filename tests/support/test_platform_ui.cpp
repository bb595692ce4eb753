// The host implementation of the panel, About box and printing parts of the seam.
#include <algorithm>

#include "test_platform.h"
#include "ui/about.h"

namespace pellix::platform {

using testing::world;

// The room counts the terminating null, as in a Windows text buffer: with room 8, a ten-character
// text comes back as its first 7 characters. Rooms of zero or less must return before the cast,
// where a negative room - 1 would become a huge size and cut nothing.
std::string controlText(WindowHandle dialog, int controlId, int room) {
  if (!dialog || room <= 0) return {};
  const auto found = world().controlTexts.find({dialog, controlId});
  std::string text = found == world().controlTexts.end() ? std::string{} : found->second;
  if (text.size() > static_cast<std::size_t>(room - 1)) text.resize(room - 1);
  return text;
}

void focusControl(WindowHandle dialog, int controlId) {
  if (dialog) world().moveFocus(dialog, controlId);
}

void placeMainWindowOverPanel(WindowHandle, WindowHandle) { world().mainShownMinimized = true; }

void pinPanelToParent(WindowHandle panel) {
  if (panel) ++world().panelPinned;
}

// Lists are keyed by their id alone and the dialog is only checked for null, so two dialogs that
// use the same list id share one list.
void listSetColumnWidth(WindowHandle dialog, int listId, int pixels) {
  if (dialog) world().columnWidths[listId] = pixels;
}

void listAdd(WindowHandle dialog, int listId, const std::string& text) {
  if (!dialog) return;
  auto& lines = world().lists[listId];
  // The binary search needs lines that are already in order, so a list has to be marked as sorted
  // before its first line goes in. A duplicate lands after its equals.
  if (world().sortedLists.count(listId))
    lines.insert(std::upper_bound(lines.begin(), lines.end(), text), text);
  else
    lines.push_back(text);
}

void listAddAll(WindowHandle dialog, int listId, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) listAdd(dialog, listId, text);
}

// An index outside the list clears the selection: with 3 lines, 2 is kept, but 3 becomes -1.
void listSelect(WindowHandle dialog, int listId, int index) {
  if (!dialog) return;
  const int count = static_cast<int>(world().lists[listId].size());
  world().listSelections[listId] = index >= 0 && index < count ? index : -1;
}

int listSelection(WindowHandle dialog, int listId) {
  if (!dialog) return -1;
  auto it = world().listSelections.find(listId);
  return it == world().listSelections.end() ? -1 : it->second;
}

int listCount(WindowHandle dialog, int listId) {
  return dialog ? static_cast<int>(world().lists[listId].size()) : 0;
}

void listDelete(WindowHandle dialog, int listId, int index) {
  if (!dialog) return;
  auto& lines = world().lists[listId];
  if (index >= 0 && index < static_cast<int>(lines.size())) lines.erase(lines.begin() + index);
}

void listReset(WindowHandle dialog, int listId) {
  if (!dialog) return;
  world().lists[listId].clear();
  world().listSelections[listId] = -1;
}

void showAboutBox(WindowHandle) {
  ++world().aboutBoxesShown;
  WindowHandle dialog = world().addWindow(
      [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; }, false);
  aboutBoxInit(dialog);
  // This runs after the init has filled the controls and before the teardown below, so a hook
  // still finds the dialog's texts in controlTexts.
  if (world().onAboutBox) world().onAboutBox();
  world().dispatching(testing::Dispatching::AboutBox);
  // The box closes: what its controls showed is kept, and they go with it.
  world().aboutTexts.clear();
  auto& texts = world().controlTexts;
  for (auto it = texts.begin(); it != texts.end();) {
    if (it->first.dialog != dialog) {
      ++it;
      continue;
    }
    world().aboutTexts[it->first.control] = it->second;
    // erase returns the next entry, so the iterator is advanced by hand only for texts of other
    // dialogs, which stay.
    it = texts.erase(it);
  }
  world().removeWindow(dialog);
}

// Without a printer the result is 0 and lineHeight keeps the caller's value.
std::uintptr_t openDefaultPrinter(std::int32_t& lineHeight) {
  if (world().printerHandle) lineHeight = world().printerLineHeight;
  return world().printerHandle;
}

void printStartDocument(std::uintptr_t, const char*) {
  ++world().printDocumentsOpen;
  // printText appends to the last entry, so a document must have been started before any text is
  // printed.
  world().printedPages.emplace_back();
  world().dispatching(testing::Dispatching::PrintStart);
}

void printText(std::uintptr_t, int x, int y, const char* text, int length) {
  world().printedPages.back().push_back({x, y, std::string(text, static_cast<std::size_t>(length))});
  world().dispatching(testing::Dispatching::PrintText);
}

void printEndDocument(std::uintptr_t) {
  // The count drops only after this call, so the document still counts as open during it.
  world().dispatching(testing::Dispatching::PrintEnd);
  --world().printDocumentsOpen;
}

}  // namespace pellix::platform
