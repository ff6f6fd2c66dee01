// How an output replaces the file that was read: the ways there are, and
// which is taken when. posix/ and win/ each have them; README.md's table
// of converting in place and the man pages say the same in words.
#ifndef REPLACEMENT_TABLE_H
#define REPLACEMENT_TABLE_H

enum class strategy : unsigned char {
	// The image written whole to a hidden new file beside the file read,
	// made the program's own (0600); once its bytes are written: the other
	// attributes, then owner and group, the ACL and the mode, a sync, and
	// a rename over the file read, then the directory's sync.
	new_file_and_rename,
	// The new file's bytes copied into the file read, from the start of
	// the descriptor they were written through: where the file read cannot
	// be renamed over, or the new file not given its owner or ACL.
	copy_into_file,
	// The file read itself: untouched until the close, then, signals held,
	// cut to nothing, the image written in one flush and the file synced.
	write_in_place,
	// Nothing written: the file stays as it was.
	refuse,
};

// situation                                | strategy   | failure: result, status 1
// -----------------------------------------+------------+-------------------------------
// the input not read whole (over 65,536    | refuse     | only_part_read
//   bytes, standard input not from its     |            |
//   start)                                 |            |
// the name leads to another file by then   | refuse     | cannot_write (ESTALE)
// the file's size or last write not those  | refuse     | changed_while_read, at the open
//   read (checked at the open, before the  |            |   and before the rename or the
//   rename, before the cut)                |            |   cut alike
// the file may not be written (EACCES)     | refuse     | cannot_open
// no descriptor, memory, room or inode for | refuse     | cannot_write
//   the new file (EMFILE, ENOMEM, ENOSPC)  |            |
// an ordinary file of one name, in a       | new file   | any failure: the new file
//   directory that may be written          | and rename |   removed, cannot_write; it
//                                          |            |   cannot be removed:
//                                          |            |   new_file_left; the attributes
//                                          |            |   do not fit: no_attribute_room;
//                                          |            |   the directory's sync fails
//                                          |            |   after the rename:
//                                          |            |   replaced_not_synced (a
//                                          |            |   directory that cannot be read,
//                                          |            |   or whose file system has no
//                                          |            |   such sync, is not synced)
// the rename refused with EBUSY or EXDEV   | copy into  | a failure once the file is
//   (a file mounted on its own)            | file       |   opened to be copied into:
// the new file not given the file's owner  |            |   kept_whole, naming the new
//   and group, or its ACL (refused)        |            |   file; the new file not removed
//                                          |            |   after: written_file_left
// a file of more than one name, or a       | write in   | a size limit below the image:
//   directory where no new file may be     | place      |   cannot_write (EFBIG), nothing
//   made (EACCES, EPERM, EROFS)            |            |   cut; the cut refused:
//                                          |            |   cannot_write; a write failed
//                                          |            |   after the cut (a full disk):
//                                          |            |   cut_short; the sync or close
//                                          |            |   failed: cannot_write
//
// What the new file is given, on both ways that make one: owner and group,
// the ACL and the mode of one read of the file (read again if its status
// changes while its attributes are read), never the ACL its directory
// gives it (a default ACL's is taken away as it is made), and the other
// extended attributes the system lets it have, but for security.ima,
// security.evm and security.capability, which vouch for the old bytes.
// Until its bytes and attributes are final it is the program's own, mode
// 0600, so no one else can write to it before it takes its place. Written
// in place, or copied into, the file keeps all it had (the kernel takes its
// capabilities away at the write).
//
// Signals: from the new file's making to its rename or removal, each
// signal that ends the process by default and is not ignored removes it
// first and still ends the run by itself; they are held while the new
// file is made, given its owner, put in place or removed, from the cut of
// a file written in place or copied into to its sync, so that neither is
// ever left holding less than the whole old file or the whole image.
// SIGKILL and the C library's own signals leave the new file, hidden.
//
// Windows: the same ways, but for the copy where the owner or ACL cannot
// be given (there is no owner to give) and the size limit (there is
// none). The new file is given the file's DACL once its bytes are written
// (its inherited entries taken again from the directory, unless the
// file's DACL was protected); a DACL that cannot be read or given is
// cannot_write. Console events wait while the new file is put in place
// or removed, and while a file written in place is cut and written; a
// file another program holds open is refused (cannot_write).

#endif
