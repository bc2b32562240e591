// The desktop library's sources live in its sub-folders; this unit only
// gives the library a translation unit before any of them is added.
namespace quarvane::desktop {}
