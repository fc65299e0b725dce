; Source of a seed object: nasm -f obj -o seeds/small.obj small.asm
segment CODE public use32 class=CODE
global TOUCH
global COMPUTE
TOUCH:
  ret
COMPUTE:
  mov eax, 1
  ret 4
