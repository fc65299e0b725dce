; Source of the seed objects: nasm -f obj -o seeds/x.obj x.asm
segment _TEXT public use32 class=CODE align=4
extern COUNTER
global TOUCH
global COMPUTE
TOUCH:
  mov eax, [COUNTER]
  add eax, [table + 4]
  mov [COUNTER], eax
  ret
COMPUTE:
  mov eax, [esp + 4]
  mov ecx, [hptr]
  call ecx
  ret 4
HELPER:
  add eax, [counter]
  ret
segment _DATA public use32 class=DATA align=4
counter: dd 2
table: dd 10, 32
hptr: dd HELPER
