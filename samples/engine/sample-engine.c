/*
 * sample-engine.c: the smallest setup engine that does what every engine
 * must: it reads the command line the setup loader starts it with (the
 * /SL3 hand-off), reads the package's regions with their CRCs, asks the
 * loader for a restart when told to, and ends with an exit code that
 * becomes the package's. It installs nothing: it writes what it read to a
 * report file. docs/engine-authors.md is the contract it follows.
 *
 * Build (MinGW-w64; on Debian the packages gcc-mingw-w64-i686-win32 and
 * libz-mingw-w64-dev):
 *     make                                    32-bit, for i686/SetupLdr.exe
 *     make CC=x86_64-w64-mingw32-gcc          64-bit, for x86_64/SetupLdr.exe
 * or by hand:
 *     i686-w64-mingw32-gcc -std=c99 -O2 -Wall -o sample-engine.exe sample-engine.c -mwindows -static -s -lz
 *
 * On the package's command line (the loader hands its tail on unchanged):
 *     /REPORT=<path>  where the report goes (default: the package's path
 *                     with ".sample.txt" appended)
 *     /EXIT=<n>       the exit code when everything was read (default 0)
 *     /RESTART        ask the loader to restart Windows after the engine ends
 * When the hand-off or a region cannot be read, the report ends with
 * "error <what>" and the exit code is 10 (1 and 2 are the loader's own).
 */
#include <windows.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAILED_EXIT 10
#define RESTART_MESSAGE 0x0496 /* WM_USER + 150 */
#define RESTART_WPARAM 10000
#define CHUNK 4096
#define MESSAGE_COUNT 211
/* No block of this engine's package is anywhere near this large. */
#define MAX_BLOCK (64u << 20)

/* ---- the hand-off ---------------------------------------------------------- */

/* <engine> /SL3 $<hex window> <package> <MessagesOffset> <HeaderOffset> <DataOffset> <tail> */
struct handoff {
  HWND window;
  char package[MAX_PATH * 4];
  long messages_offset, header_offset, data_offset;
  const char *tail;
};

static const char *parse_offset(const char *p, long *value) {
  char *end;
  if (*p != ' ') return NULL;
  ++p;
  if (!(*p == '-' || (*p >= '0' && *p <= '9'))) return NULL;
  *value = strtol(p, &end, 10);
  return end == p ? NULL : end;
}

/* Returns NULL when the line has the loader's shape, else what is wrong. */
static const char *parse_handoff(const char *line, struct handoff *h) {
  const char *p = line, *start;
  char *end;
  unsigned long window;
  size_t n;

  /* The engine's own name: in double quotes when it holds a space. */
  if (*p == '"') {
    p = strchr(p + 1, '"');
    if (!p) return "the engine's name has no closing quote";
    ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  if (strncmp(p, " /SL3 $", 7) != 0) return "no /SL3 hand-off";
  p += 7;
  /* The window handle: hexadecimal digits, a 32-bit value that a 64-bit
     engine sign-extends, as Windows converts 32-bit handles. */
  window = strtoul(p, &end, 16);
  if (end == p || *end != ' ') return "no window handle";
  h->window = (HWND)(LONG_PTR)(LONG)window;
  p = end + 1;
  /* The package's path: in double quotes when it holds a space. */
  if (*p == '"') {
    start = ++p;
    p = strchr(p, '"');
    if (!p) return "the package's path has no closing quote";
    n = (size_t)(p - start);
    ++p;
  } else {
    start = p;
    while (*p && *p != ' ') ++p;
    n = (size_t)(p - start);
  }
  if (n == 0 || n >= sizeof h->package) return "no package path";
  memcpy(h->package, start, n);
  h->package[n] = '\0';
  if (!(p = parse_offset(p, &h->messages_offset)) || !(p = parse_offset(p, &h->header_offset)) ||
      !(p = parse_offset(p, &h->data_offset)))
    return "no offsets";
  /* One space before the tail, also when the tail is empty. */
  if (*p != ' ') return "no space before the tail";
  h->tail = p + 1;
  return NULL;
}

/* The tail's next word: blanks separate, double quotes group and are dropped. */
static const char *next_word(const char *p, char *word, size_t size) {
  size_t n = 0;
  int quoted = 0;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return NULL;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"') quoted = !quoted;
    else if (n + 1 < size) word[n++] = *p;
  }
  word[n] = '\0';
  return p;
}

/* ---- reading the package ----------------------------------------------------- */

static HANDLE package_file = INVALID_HANDLE_VALUE;

static unsigned long le32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned long)p[3] << 24);
}

static unsigned long crc(const unsigned char *data, unsigned long size) {
  return crc32(crc32(0L, Z_NULL, 0), data, (uInt)size);
}

/* Reads size bytes at offset; every offset of a package lies below 2 GiB. */
static int read_at(unsigned long offset, void *buffer, unsigned long size) {
  DWORD got = 0;
  if (offset > 0x7FFFFFFFul) return 0;
  if (SetFilePointer(package_file, (LONG)offset, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  return ReadFile(package_file, buffer, size, &got, NULL) && got == size;
}

/* A block: its data, and how many bytes it takes in the file. */
struct block {
  unsigned char *data;
  unsigned long size;
  unsigned long length;
};

/* Reads the block at offset: its 12-byte header (the CRC of the two sizes
   after it, the stored size or 0xFFFFFFFF for data stored as it is, the
   data's size), then the stored bytes in chunks of 4096, each after its
   CRC-32. Stored bytes of a compressed block are one zlib stream. Returns
   NULL or what is wrong. */
static const char *read_block(unsigned long offset, struct block *b) {
  unsigned char header[12], chunk[4 + CHUNK];
  unsigned long compressed_size, size, stored, done, n;
  unsigned char *bytes;
  z_stream z;
  int result;

  memset(b, 0, sizeof *b);
  if (!read_at(offset, header, sizeof header)) return "block header unreadable";
  if (crc(header + 4, 8) != le32(header)) return "block header CRC differs";
  compressed_size = le32(header + 4);
  size = le32(header + 8);
  stored = compressed_size == 0xFFFFFFFFul ? size : compressed_size;
  if (stored > MAX_BLOCK || size > MAX_BLOCK) return "block too large";
  b->length = 12 + stored + 4 * ((stored + CHUNK - 1) / CHUNK);
  if (!(bytes = malloc(stored ? stored : 1))) return "out of memory";
  for (done = 0; done < stored; done += n) {
    n = stored - done < CHUNK ? stored - done : CHUNK;
    if (!read_at(offset + 12 + done + 4 * (done / CHUNK), chunk, 4 + n)) {
      free(bytes);
      return "chunk unreadable";
    }
    if (crc(chunk + 4, n) != le32(chunk)) {
      free(bytes);
      return "chunk CRC differs";
    }
    memcpy(bytes + done, chunk + 4, n);
  }
  if (compressed_size == 0xFFFFFFFFul) {
    b->data = bytes;
    b->size = stored;
    return NULL;
  }
  /* The stream, not UncompressedSize, says where the data ends. */
  if (!(b->data = malloc(size + 1))) {
    free(bytes);
    return "out of memory";
  }
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) {
    free(bytes);
    return "zlib cannot start";
  }
  z.next_in = bytes;
  z.avail_in = (uInt)stored;
  z.next_out = b->data;
  z.avail_out = (uInt)size + 1;
  result = inflate(&z, Z_FINISH);
  b->size = z.total_out;
  inflateEnd(&z);
  free(bytes);
  if (result != Z_STREAM_END || b->size > size) return "zlib stream damaged";
  return NULL;
}

/* The offset table, found through the locator at offset 48: where each
   region starts, and where the table itself does. */
struct table {
  unsigned long table_offset, total_size, engine_offset, messages_offset, header_offset, data_offset;
};

static const char *read_table(struct table *t) {
  static const unsigned char id[12] = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53, 0x30, 0x32, 0x87, 0x65, 0x56, 0x78};
  unsigned char locator[12], table[44];
  if (!read_at(48, locator, sizeof locator) || memcmp(locator, "Oxel", 4) != 0) return "no locator";
  t->table_offset = le32(locator + 4);
  if ((le32(locator + 8) ^ t->table_offset) != 0xFFFFFFFFul) return "locator damaged";
  if (!read_at(t->table_offset, table, sizeof table) || memcmp(table, id, sizeof id) != 0) return "no offset table";
  t->total_size = le32(table + 12);
  t->engine_offset = le32(table + 16);
  t->messages_offset = le32(table + 32);
  t->header_offset = le32(table + 36);
  t->data_offset = le32(table + 40);
  return NULL;
}

/* Where a region that starts at `start` ends: at the next region's start
   or at the offset table. No length of the data region or of the header
   region is recorded. A region that begins where the data region begins
   follows it (the data region is then empty). */
static unsigned long region_end(const struct table *t, unsigned long start, int is_data) {
  unsigned long starts[5], end = t->table_offset;
  int i;
  starts[0] = t->data_offset;
  starts[1] = t->engine_offset;
  starts[2] = t->messages_offset;
  starts[3] = t->header_offset;
  starts[4] = t->table_offset;
  for (i = 0; i < 5; ++i)
    if ((starts[i] > start || (is_data && i > 0 && starts[i] == start)) && starts[i] < end) end = starts[i];
  return end;
}

/* ---- the report ------------------------------------------------------------ */

static FILE *report;

static void put_hex(const char *key, const unsigned char *bytes, unsigned long size) {
  unsigned long i;
  fprintf(report, "%s ", key);
  for (i = 0; i < size; ++i) fprintf(report, "%02x", bytes[i]);
  fputc('\n', report);
}

/* Ends the run: the report's last line, and the exit code. */
static int finish(const char *error, int exit_code) {
  if (error) {
    fprintf(report, "error %s\n", error);
    exit_code = FAILED_EXIT;
  }
  fprintf(report, "exit %d\n", exit_code);
  fclose(report);
  if (package_file != INVALID_HANDLE_VALUE) CloseHandle(package_file);
  return exit_code;
}

/* ---- the regions ------------------------------------------------------------ */

/* The message table: the loader has checked it already; an engine that
   reads texts from it checks it again, as here. */
static const char *read_messages(unsigned long offset) {
  static const char text[] = "Jox Installer Messages (1.0.0)";
  unsigned char id[111] = {0};
  unsigned long size, extra, position, i, length;
  struct block b;
  const unsigned char *t;
  const char *why = read_block(offset, &b);
  if (why) return why;
  t = b.data;
  memcpy(id, text, sizeof text - 1);
  why = "not a message table";
  if (b.size < 557 || memcmp(t, id, sizeof id) != 0 || le32(t + 111) != MESSAGE_COUNT) goto done;
  size = le32(t + 115);
  extra = le32(t + 123);
  why = "message table damaged";
  if (size != b.size || (le32(t + 119) ^ size) != 0xFFFFFFFFul || extra > size - 557) goto done;
  if (crc(t + 135, 2 * MESSAGE_COUNT) != le32(t + 127)) goto done;
  position = 557 + extra;
  if (crc(t + position, size - position) != le32(t + 131)) goto done;
  /* Text i: lengths[i] bytes with its terminating zero, one after another.
     The texts are bytes in the code page the package was built for; the
     table does not say which. */
  for (i = 0; i < MESSAGE_COUNT; ++i) {
    length = (unsigned long)(short)(t[135 + 2 * i] | (t[136 + 2 * i] << 8));
    if (length < 1 || length > size - position || t[position + length - 1] != 0) goto done;
    if (i == 154) put_hex("question", t + position, length - 1);
    position += length;
  }
  fprintf(report, "messages %d\n", MESSAGE_COUNT);
  why = NULL;
done:
  free(b.data);
  return why;
}

/* The header region: the identifier, then blocks up to the region's end.
   The first block's data begins with the package header entry (33 strings,
   each a 32-bit length and its bytes, then 200 fixed bytes); the rest of
   it, and the data of any further blocks, is the engine's own. */
static const char *read_header(unsigned long offset, unsigned long end) {
  static const char text[] = "Jox Installer Data (1.0.0)";
  unsigned char id[64], expected[64] = {0};
  unsigned long at, position, length, extra_size = 0, extra_crc = crc32(0L, Z_NULL, 0);
  int i, blocks = 0;
  struct block b;
  const char *why;

  memcpy(expected, text, sizeof text - 1);
  if (!read_at(offset, id, sizeof id) || memcmp(id, expected, sizeof id) != 0) return "no header region";
  for (at = offset + 64; at < end; at += b.length, ++blocks) {
    if ((why = read_block(at, &b))) return why;
    position = 0;
    if (blocks == 0) {
      for (i = 0; i < 33; ++i) {
        if (b.size - position < 4 || (length = le32(b.data + position)) > b.size - position - 4) {
          free(b.data);
          return "package header entry damaged";
        }
        if (i == 0) put_hex("name", b.data + position + 4, length);
        position += 4 + length;
      }
      if (b.size - position < 200) {
        free(b.data);
        return "package header entry damaged";
      }
      fprintf(report, "skip-question %d\n", b.data[position + 193] & 1);
      position += 200;
    }
    extra_crc = crc32(extra_crc, b.data + position, (uInt)(b.size - position));
    extra_size += b.size - position;
    free(b.data);
  }
  fprintf(report, "header-blocks %d\nheader-extra %lu %08lx\n", blocks, extra_size, extra_crc);
  return NULL;
}

/* The data region, read as it lies: the engine's own format, which must
   carry its own checks (the loader never reads it). */
static const char *read_data(unsigned long offset, unsigned long end) {
  unsigned char piece[65536];
  unsigned long at, n, sum = crc32(0L, Z_NULL, 0);
  for (at = offset; at < end; at += n) {
    n = end - at < sizeof piece ? end - at : sizeof piece;
    if (!read_at(at, piece, n)) return "data region unreadable";
    sum = crc32(sum, piece, (uInt)n);
  }
  fprintf(report, "data %lu %08lx\n", end - offset, sum);
  return NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  struct handoff h;
  struct table t;
  char word[MAX_PATH * 4], report_path[MAX_PATH * 4 + 16] = "";
  const char *line = GetCommandLineA(), *p, *why;
  int exit_code = 0, restart = 0;
  (void)instance, (void)previous, (void)command_line, (void)show;

  why = parse_handoff(line, &h);
  if (!why)
    for (p = h.tail; (p = next_word(p, word, sizeof word));) {
      if (_strnicmp(word, "/REPORT=", 8) == 0) snprintf(report_path, sizeof report_path, "%s", word + 8);
      else if (_strnicmp(word, "/EXIT=", 6) == 0) exit_code = atoi(word + 6);
      else if (_stricmp(word, "/RESTART") == 0) restart = 1;
    }
  /* Without a hand-off there is no package to put the report beside. */
  if (!report_path[0]) {
    if (why) GetModuleFileNameA(NULL, report_path, MAX_PATH);
    else snprintf(report_path, sizeof report_path, "%s", h.package);
    strcat(report_path, ".sample.txt");
  }
  if (!(report = fopen(report_path, "w"))) return FAILED_EXIT;
  fprintf(report, "sample-engine 1\n");
  if (why) return finish(why, 0);
  fprintf(report, "window %lx\npackage %s\noffsets %ld %ld %ld\n", (unsigned long)(ULONG_PTR)h.window, h.package,
          h.messages_offset, h.header_offset, h.data_offset);

  /* One handle for every read, and nobody may write the package meanwhile. */
  package_file = CreateFileA(h.package, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (package_file == INVALID_HANDLE_VALUE) return finish("package unopened", 0);
  if ((why = read_table(&t))) return finish(why, 0);
  /* The command line's offsets are the table's. */
  if (t.messages_offset != (unsigned long)h.messages_offset || t.header_offset != (unsigned long)h.header_offset ||
      t.data_offset != (unsigned long)h.data_offset)
    return finish("the offsets differ from the offset table's", 0);
  if ((why = read_messages(t.messages_offset))) return finish(why, 0);
  if ((why = read_header(t.header_offset, region_end(&t, t.header_offset, 0)))) return finish(why, 0);
  if ((why = read_data(t.data_offset, region_end(&t, t.data_offset, 1)))) return finish(why, 0);

  /* The loader answers 1 and restarts Windows once the engine has ended
     and everything went well. With the window $0 no restart can be asked. */
  if (restart) fprintf(report, "restart-answer %ld\n", (long)SendMessageA(h.window, RESTART_MESSAGE, RESTART_WPARAM, 0));
  return finish(NULL, exit_code);
}
