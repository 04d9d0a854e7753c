// Anchor of the library that carries the reminder program's executable as
// the resource "PROGRAM/SCHEDULER"; the bytes come from the build (see
// this folder's CMakeLists.txt).
namespace velko::res {
extern const char kEmbeddedSchedulerTag[] = "PROGRAM/SCHEDULER";
}  // namespace velko::res
