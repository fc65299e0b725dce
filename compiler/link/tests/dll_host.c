/* Loads MYDLL.dll, checks that it was relocated away from 0x400000 and
   calls its exports by name and by ordinal. Prints one line per check. */
#include <stdio.h>
#include <windows.h>

typedef int(__stdcall *binary_fn)(int, int);
typedef int (*value_fn)(void);

int main(void) {
  HMODULE h = LoadLibraryA("MYDLL.dll");
  if (!h) {
    printf("load failed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("relocated=%d\n", (unsigned long)h != 0x400000UL);
  binary_fn add = (binary_fn)GetProcAddress(h, "Add");
  binary_fn mul = (binary_fn)GetProcAddress(h, (LPCSTR)3);
  value_fn get = (value_fn)GetProcAddress(h, "GetValue");
  value_fn flags = (value_fn)GetProcAddress(h, "Flags");
  value_fn big = (value_fn)GetProcAddress(h, "Big");
  value_fn zed = (value_fn)GetProcAddress(h, "Zed");
  if (!add || !mul || !get || !flags || !big || !zed) {
    printf("missing export\n");
    return 2;
  }
  printf("Add=%d Mul=%d GetValue=%x Flags=%d Big=%d Zed=%d\n", add(2, 3), mul(6, 7), get(),
         flags(), big(), zed());
  FreeLibrary(h);
  return 0;
}
