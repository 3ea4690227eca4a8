#include <iostream>

// Stands in for the launcher until the start-up sequence exists.
int main() {
  std::cout << "Pemble 1.0.2: the program's start-up is not built yet; run the tests to see what works.\n";
  return 0;
}
