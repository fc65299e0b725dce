; CFG:
NOP
 0:0
