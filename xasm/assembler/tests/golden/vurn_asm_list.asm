LIST "list.lst"
 ORG 8000H
START: LD A,5 ; comment
 JR NEXT
NEXT: BIT 3,(IX+2)
 DB "Hi",0
 LD B,300
 DS 4,0FFH
