// The process entry. Nothing of the command line or the environment is read by the program.
#include "lib/startup.hpp"

int main() {
  return qlm::app_main();
}
