// vkip: load an image, run one library operation by name, save the result.
#include <cstdio>
int main(int argc, char** argv) {
  (void)argc; (void)argv;
  std::puts("usage: vkip <operation> <in> <out> [options]");
  return 0;
}
