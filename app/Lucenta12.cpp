// Lucenta12 - a borderless panel shaped and made translucent by its picture.
// The program takes no command line.
#include "app/Unit1.h"
#include "platform/Application.h"

using Platform::Application;
using Unit1::Form1;

int main() {
  Application.Initialize();
  Application.CreateForm(Form1);
  Application.Run();
  return 0;
}
