#include "app/app.hpp"

int main(int argc, char** argv) {
  return vantle::app::Main(argc, argv);
}
