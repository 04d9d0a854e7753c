// A program that only links one library; see CMakeLists.txt.
int main() {
  return 0;
}
