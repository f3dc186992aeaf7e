// What a message box holds, read from another process: its owner, caption
// and controls, and which of them show the text, the icon and the buttons.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace boxwatch {

struct Control {
  int id = 0;
  std::string className;
  DWORD style = 0;
  bool visible = false;
  std::string text;
  HWND hwnd = nullptr;
};

// What a box holds: its owner, caption and controls, and which of them show
// the text and the icon.
struct BoxContents {
  DWORD pid = 0;
  std::string caption;
  std::vector<Control> controls;
  int textIndex = -1;  // the control that shows the text
  HWND iconControl = nullptr;
};

BoxContents ReadBox(HWND box);

std::string ClassOf(HWND hwnd);
bool IsButton(const Control& c);

// The button an answer names: ok cancel abort retry ignore yes no close
// tryagain continue help, or a button id; -1 for none.
int ButtonId(const std::string& word);

}  // namespace boxwatch
