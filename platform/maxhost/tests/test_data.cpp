// Dictionaries, atom arrays and the registry of named dictionaries.
#include "test_classes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace maxhost;

namespace {

// Reads the keys in insertion order or sorted order, copies their names, and then frees the key
// array with dictionary_freekeys. A failed read is recorded by EXPECT_EQ, and the function still
// returns the n names it got.
std::vector<std::string> keyNames(t_dictionary *d, bool ordered) {
  long n = 0;
  t_symbol **keys = nullptr;
  EXPECT_EQ(ordered ? dictionary_getkeys_ordered(d, &n, &keys) : dictionary_getkeys(d, &n, &keys), MAX_ERR_NONE);
  std::vector<std::string> out;
  for (long i = 0; i < n; ++i) out.push_back(keys[i]->s_name);
  dictionary_freekeys(d, n, keys);
  return out;
}

TEST(Dictionaries, TypedReadsFailOnTheWrongType) {
  Host host;
  t_dictionary *d = dictionary_new();
  dictionary_appendlong(d, gensym("n"), 42);
  dictionary_appendfloat(d, gensym("f"), 0.5);
  dictionary_appendsym(d, gensym("s"), gensym("word"));
  t_atom three[] = {atomLong(1), atomFloat(2.5), atomSym("x")};
  dictionary_appendatoms(d, gensym("list"), 3, three);
  t_atom odd;
  odd.a_type = 75;  // an atom type the host does not know travels unchanged
  // The payload is any pointer; only the type is checked when the atom is read back.
  odd.a_w.w_obj = reinterpret_cast<t_object *>(d);
  dictionary_appendatom(d, gensym("odd"), &odd);

  t_atom_long l = 0;
  t_symbol *s = nullptr;
  EXPECT_EQ(dictionary_getlong(d, gensym("n"), &l), MAX_ERR_NONE);
  EXPECT_EQ(l, 42);
  // Typed reads do not convert: a symbol or a float (0.5) under the key makes dictionary_getlong
  // fail.
  EXPECT_NE(dictionary_getlong(d, gensym("s"), &l), MAX_ERR_NONE);
  EXPECT_NE(dictionary_getlong(d, gensym("f"), &l), MAX_ERR_NONE);
  EXPECT_NE(dictionary_getlong(d, gensym("missing"), &l), MAX_ERR_NONE);
  EXPECT_EQ(dictionary_getsym(d, gensym("s"), &s), MAX_ERR_NONE);
  EXPECT_EQ(s, gensym("word"));
  EXPECT_NE(dictionary_getsym(d, gensym("n"), &s), MAX_ERR_NONE);
  EXPECT_TRUE(dictionary_hasentry(d, gensym("list")));
  EXPECT_FALSE(dictionary_hasentry(d, gensym("nope")));

  t_atom a;
  ASSERT_EQ(dictionary_getatom(d, gensym("list"), &a), MAX_ERR_NONE);
  // A list of several atoms is stored as one atom that holds an atomarray.
  ASSERT_TRUE(atomisatomarray(&a));
  long ac = 0;
  t_atom *av = nullptr;
  // atomarray_copyatoms hands back a new array, which the test frees with sysmem_freeptr.
  ASSERT_EQ(atomarray_copyatoms(reinterpret_cast<t_atomarray *>(a.a_w.w_obj), &ac, &av), MAX_ERR_NONE);
  ASSERT_EQ(ac, 3);
  EXPECT_TRUE(atomsEqual(av[1], atomFloat(2.5)));
  sysmem_freeptr(av);
  ASSERT_EQ(dictionary_getatom(d, gensym("odd"), &a), MAX_ERR_NONE);
  EXPECT_EQ(a.a_type, 75);
  EXPECT_FALSE(atomisatomarray(&a));
  object_free(d);
}

TEST(Dictionaries, InsertionOrderAndSortedOrder) {
  Host host;
  t_dictionary *d = dictionary_new();
  for (const char *k : {"zeta", "alpha", "Mid", "beta"}) dictionary_appendlong(d, gensym(k), 1);
  dictionary_appendlong(d, gensym("alpha"), 2);  // replacing keeps the place
  EXPECT_EQ(keyNames(d, true), (std::vector<std::string>{"zeta", "alpha", "Mid", "beta"}));
  // Sorted order is byte-wise, so the capitalised "Mid" comes before all lowercase keys.
  EXPECT_EQ(keyNames(d, false), (std::vector<std::string>{"Mid", "alpha", "beta", "zeta"}));
  dictionary_clear(d);
  EXPECT_TRUE(keyNames(d, true).empty());
  object_free(d);
}

TEST(Dictionaries, RegistryRenamesRetainsAndReleases) {
  Host host;
  t_dictionary *a = dictionary_new(), *b = dictionary_new();
  t_symbol *name = gensym("shared");
  // The name is passed by address because register may replace it with a different one.
  EXPECT_EQ(dictobj_register(a, &name), a);
  EXPECT_EQ(name, gensym("shared"));
  t_symbol *name2 = gensym("shared");
  EXPECT_EQ(dictobj_register(b, &name2), b);
  EXPECT_NE(name2, gensym("shared"));  // taken: the host chose another name
  EXPECT_EQ(dictobj_namefromptr(b), name2);

  // The lookup adds a reference, which the dictobj_release call further down gives back.
  t_dictionary *found = dictobj_findregistered_retain(gensym("shared"));
  EXPECT_EQ(found, a);
  object_free(a);  // the creator lets go; the retained reference keeps it alive
  dictionary_appendlong(found, gensym("still"), 1);
  EXPECT_TRUE(dictionary_hasentry(found, gensym("still")));
  EXPECT_EQ(dictobj_release(found), MAX_ERR_NONE);  // last reference: freed and unregistered
  EXPECT_EQ(dictobj_findregistered_retain(gensym("shared")), nullptr);
  EXPECT_EQ(dictobj_findregistered_retain(gensym("never")), nullptr);
  object_free(b);
}

TEST(AtomArrays, AppendAndRead) {
  Host host;
  t_atomarray *arr = atomarray_new(0, nullptr);
  t_atom two[] = {atomSym("desc"), atomLong(0)};
  atomarray_appendatoms(arr, 2, two);
  t_atom more[] = {atomSym("arg"), atomSym("int")};
  atomarray_appendatoms(arr, 2, more);
  long ac = 0;
  t_atom *av = nullptr;
  // Unlike atomarray_copyatoms above, the atoms read here are not freed by the test.
  atomarray_getatoms(arr, &ac, &av);
  EXPECT_EQ(Host::toText(std::vector<t_atom>(av, av + ac)), "desc 0 arg int");
  EXPECT_EQ(atomarray_getsize(arr), 4);
  object_free(arr);
}

TEST(Memory, PointersHandlesAndAtomArrays) {
  char *p = static_cast<char *>(sysmem_newptrclear(8));
  ASSERT_NE(p, nullptr);
  // sysmem_newptrclear zeroes the block, which is checked at its last byte.
  EXPECT_EQ(p[7], 0);
  // Resizing may move the block, so p takes the returned pointer.
  p = static_cast<char *>(sysmem_resizeptr(p, 1024));
  sysmem_freeptr(p);
  t_handle h = sysmem_newhandle(4);
  ASSERT_EQ(sysmem_resizehandle(h, 100), MAX_ERR_NONE);
  EXPECT_EQ(sysmem_handlesize(h), 100);
  sysmem_freehandle(h);
  long ac = 0;
  t_atom *av = nullptr;
  char alloc = 0;
  // With av null, 3 atoms are allocated and alloc is set to 1 to say so.
  ASSERT_EQ(atom_alloc_array(3, &ac, &av, &alloc), MAX_ERR_NONE);
  EXPECT_EQ(alloc, 1);
  EXPECT_EQ(ac, 3);
  t_atom *mine = av;
  ASSERT_EQ(atom_alloc_array(2, &ac, &av, &alloc), MAX_ERR_NONE);  // big enough: reused
  EXPECT_EQ(alloc, 0);
  EXPECT_EQ(av, mine);
  sysmem_freeptr(av);
  float fl[3] = {0, 0, 0};
  t_atom nums[] = {atomLong(2), atomFloat(0.5), atomSym("x"), atomLong(9)};
  // Fills only 3 floats: long 2 gives 2.0, float 0.5 gives 0.5 and the symbol gives 0. The fourth
  // atom (9) is not read.
  atom_getfloat_array(4, nums, 3, fl);
  EXPECT_EQ(fl[0], 2.0f);
  EXPECT_EQ(fl[1], 0.5f);
  EXPECT_EQ(fl[2], 0.0f);
  char buf[4];
  // Copies at most 3 characters plus the terminator, so "abcdef" becomes "abc".
  strncpy_zero(buf, "abcdef", 4);
  EXPECT_STREQ(buf, "abc");
}

// A system file is handed out only for a regular file, at once: opening a FIFO for reading would
// wait for a writer for ever.
TEST(Files, OpenSysfileHandsOutRegularFilesOnly) {
  char folderTemplate[] = "/tmp/maxhost-files-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  { std::ofstream(folder + "/text.txt") << "abc"; }
  ASSERT_EQ(mkfifo((folder + "/fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "/folder.txt").c_str(), 0700), 0);
  // The link points to a device, so the name does not lead to a regular file.
  ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.txt").c_str()), 0);
  short path = 0;
  ASSERT_EQ(path_frompathname(folder.c_str(), &path, nullptr), 0);
  // Each non-regular or missing name must fail with both read and read-write permission, and the
  // handle must stay null.
  for (short perm : {short(PATH_READ_PERM), short(PATH_RW_PERM)}) {
    for (const char *name : {"fifo.txt", "folder.txt", "zero.txt", "missing.txt"}) {
      SCOPED_TRACE(name);
      t_filehandle fh = nullptr;
      EXPECT_NE(path_opensysfile(name, path, &fh, perm), 0);
      EXPECT_EQ(fh, nullptr);
    }
  }
  t_filehandle fh = nullptr;
  ASSERT_EQ(path_opensysfile("text.txt", path, &fh, PATH_READ_PERM), 0);
  // The zero-filled fourth byte ends the string after the 3 bytes read.
  char bytes[4] = {};
  // count gives how many bytes to read.
  t_ptr_size count = 3;
  EXPECT_EQ(sysfile_read(fh, &count, bytes), MAX_ERR_NONE);
  EXPECT_STREQ(bytes, "abc");
  sysfile_close(fh);
  std::filesystem::remove_all(folder);
}

}  // namespace
