// quillmere: the launcher program.
#include "shell/gui/run.hpp"

int main(int argc, char** argv) {
  return quillmere::shell::run(argc, argv);
}
