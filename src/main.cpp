// quillmere: the launcher program.
#include "app/program.hpp"

int main(int argc, char** argv) {
  return quillmere::app::run_program(argc, argv);
}
