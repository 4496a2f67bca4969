// workflow-builder: the builder application. It reads no arguments.
#include "builder/shell.h"

int main() {
  return orvik::builder::run_desktop_app();
}
