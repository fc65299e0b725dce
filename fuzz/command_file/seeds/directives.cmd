; CFG:00000000000000000000000001011110
LD B,n
 0:006H 8:n
>7:L.-129 7:H.256 2:n.L 1:n.H
LD B,B
 0:040H
LD B,C
 0:041H
LD B,D
 0:042H
LD B,E
 0:043H
LD B,H
 0:044H
LD B,L
 0:045H
LD B,A
 0:047H
LD B,(HL)
 0:046H
LD C,(HL)
 0:04EH
LD D,(HL)
 0:056H
LD E,(HL)
 0:05EH
LD H,(HL)
 0:066H
LD L,(HL)
 0:06EH
LD A,(HL)
 0:07EH
LD B,(IX+s)
 0:0DDH 8:046H 16:s
>8:s
LD B,(IX)
 0:0DDH 8:046H 16:000H
LD B,(IY+s)
 0:0FDH 8:046H 16:s
>8:s
LD B,(IY)
 0:0FDH 8:046H 16:000H
LD A,(IX+s)
 0:0DDH 8:07EH 16:s
>8:s
LD A,(IX)
 0:0DDH 8:07EH 16:000H
LD A,(IY+s)
 0:0FDH 8:07EH 16:s
>8:s
LD A,(IY)
 0:0FDH 8:07EH 16:000H
LD (HL),n
 0:036H 8:n
>7:L.-129 7:H.256 2:n.L 1:n.H
LD (HL),B
 0:070H
LD (HL),C
 0:071H
LD (HL),D
 0:072H
LD (HL),E
 0:073H
LD (HL),H
 0:074H
LD (HL),L
 0:075H
LD (HL),A
 0:077H
LD A,(nn)
 0:03AH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD A,(BC)
 0:00AH
LD A,(DE)
 0:01AH
LD B,IXH
 0:0DDH 8:044H
LD B,IXL
 0:0DDH 8:045H
LD B,IYH
 0:0FDH 8:044H
LD B,IYL
 0:0FDH 8:045H
LD BC,nn
 0:001H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD HL,nn
 0:021H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD HL,(nn)
 0:02AH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD BC,(nn)
 0:0EDH 8:04BH 16:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD (nn),HL
 0:022H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
LD SP,HL
 0:0F9H
ADD A,n
 0:0C6H 8:n
>7:L.-129 7:H.256 2:n.L 1:n.H
ADD A,B
 0:080H
ADD A,C
 0:081H
ADD A,D
 0:082H
ADD A,E
 0:083H
ADD A,H
 0:084H
ADD A,L
 0:085H
ADD A,A
 0:087H
ADD A,(HL)
 0:086H
ADD A,(IX+s)
 0:0DDH 8:086H 16:s
>8:s
ADD A,(IX)
 0:0DDH 8:086H 16:000H
ADD A,(IY+s)
 0:0FDH 8:086H 16:s
>8:s
ADD A,(IY)
 0:0FDH 8:086H 16:000H
ADD A,IXH
 0:0DDH 8:084H
ADD A,IXL
 0:0DDH 8:085H
ADD A,IYH
 0:0FDH 8:084H
ADD A,IYL
 0:0FDH 8:085H
ADD HL,BC
 0:009H
ADD HL,DE
 0:019H
ADD HL,HL
 0:029H
ADD HL,SP
 0:039H
ADD IX,BC
 0:0DDH 8:009H
ADD IX,DE
 0:0DDH 8:019H
ADD IX,SP
 0:0DDH 8:039H
ADD IY,BC
 0:0FDH 8:009H
ADD IY,DE
 0:0FDH 8:019H
ADD IY,SP
 0:0FDH 8:039H
ADD IX,IX
 0:0DDH 8:029H
ADD IY,IY
 0:0FDH 8:029H
INC B
 0:004H
INC C
 0:00CH
INC D
 0:014H
INC E
 0:01CH
INC H
 0:024H
INC L
 0:02CH
INC A
 0:03CH
INC (HL)
 0:034H
INC (IX+s)
 0:0DDH 8:034H 16:s
>8:s
INC (IX)
 0:0DDH 8:034H 16:000H
INC (IY+s)
 0:0FDH 8:034H 16:s
>8:s
INC (IY)
 0:0FDH 8:034H 16:000H
INC IXH
 0:0DDH 8:024H
INC IXL
 0:0DDH 8:02CH
INC IYH
 0:0FDH 8:024H
INC IYL
 0:0FDH 8:02CH
INC BC
 0:003H
INC DE
 0:013H
INC HL
 0:023H
INC SP
 0:033H
INC IX
 0:0DDH 8:023H
INC IY
 0:0FDH 8:023H
NOP
 0:000H
JR x
 0:018H 8:x
>6:x 8:x
JR NZ,x
 0:020H 8:x
>6:x 8:x
JR Z,x
 0:028H 8:x
>6:x 8:x
JR NC,x
 0:030H 8:x
>6:x 8:x
JR C,x
 0:038H 8:x
>6:x 8:x
DJNZ x
 0:010H 8:x
>6:x 8:x
CALL nn
 0:0CDH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL NZ,nn
 0:0C4H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL Z,nn
 0:0CCH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL NC,nn
 0:0D4H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL C,nn
 0:0DCH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL PO,nn
 0:0E4H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL PE,nn
 0:0ECH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL P,nn
 0:0F4H 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
CALL M,nn
 0:0FCH 8:nn
>7:L.-32769 7:H.65536 2:nn.L 1:nn.H
RET
 0:0C9H
RET NZ
 0:0C0H
RET Z
 0:0C8H
RET NC
 0:0D0H
RET C
 0:0D8H
RET PO
 0:0E0H
RET PE
 0:0E8H
RET P
 0:0F0H
RET M
 0:0F8H
ORG nn
>5:nn 7:H.65536 1:nn.H 32:nn
EQU nn
>37:nn
DB "
>33:0
DW "
>34:0
DS nn
>5:nn 7:H.65536 1:nn.H 7:F.0 36:nn.F
DS nn,n
>5:nn 7:H.65536 1:nn.H 7:L.-129 7:U.256 2:n.L 1:n.U 36:nn.n
SAVEBIN ,nn,mm
>5:nn 7:H.65536 1:nn.H 5:mm 11:E.nn.mm 7:K.65537 1:E.K 49:0.nn.mm
.MACRO
 .@.0
..
.ENDM
 ..
..
.REPT
 .@.0
..
.ENDR
 ..
..
ORG nn
>5:nn 7:H.65536 1:nn.H 32:nn
EQU nn
>37:nn
DB "
>33:0
DEFB "
>33:0
DEFM "
>33:0
DW "
>34:0
DEFW "
>34:0
DS nn
>5:nn 7:H.65536 1:nn.H 7:F.0 36:nn.F
DS nn,n
>5:nn 7:H.65536 1:nn.H 7:L.-129 7:U.256 2:n.L 1:n.U 36:nn.n
DEFS nn
>5:nn 7:H.65536 1:nn.H 7:F.0 36:nn.F
DEFS nn,n
>5:nn 7:H.65536 1:nn.H 7:L.-129 7:U.256 2:n.L 1:n.U 36:nn.n
INCLUDE 
>63:0
INCBIN 
>47:0
SAVEBIN ,nn,mm
>5:nn 7:H.65536 1:nn.H 5:mm 11:E.nn.mm 7:K.65537 1:E.K 49:0.nn.mm
LOADCMD 
>62:0
CHARSET 
>44:0
INCHOB 
>45:0
INCTRD ,
>46:0.1
SAVEHEX ,nn,mm
>5:nn 7:H.65536 1:nn.H 7:F.16 57:0.nn.mm.F
SAVEHEX ,nn,mm,n
>5:nn 7:H.65536 1:nn.H 9:n 57:0.nn.mm.n
EMPTYTAP 
>58:0.0
SAVETAP ,,nn,mm
>5:nn 7:H.65536 1:nn.H 59:0.1.nn.mm
SAVETAP ,n,nn,mm
>9:n 5:nn 7:H.65536 1:nn.H 59:0.1.nn.mm
EMPTYTRD 
>58:0.0
SAVETRD ,,nn,mm
>55:0.1.nn.mm
ADDTRD ,,nn,mm
>5:nn 7:H.65536 1:nn.H 56:0.1.nn.mm
DUMPIMAGE ,
>53:0.1
LET ,nn
>7:K.0 65:0.nn.K
GETMEM nn,m,mm,x
>72:nn.m.mm.x
PUTMEM nn,mm,m,x
>73:nn.mm.m.x
POKE nn,m,mm
>7:F.0 74:nn.m.mm.F
POKE nn,m,mm,x
>7:K.1 12:E.x.K 74:nn.m.mm.E
POKEIMG nn,mm,x
>7:K.1 12:E.x.K 75:nn.mm.E
PEEK ,nn,m,x
>76:0.nn.m.x
PEEKIMG ,nn,x
>77:0.nn.x
RUN
>7:K.1 78:K
RUN nn
>78:nn
KEYS 
>79:0
LOADDISK ,nn
>80:0.nn
.MACRO
 .@.0
..
.ENDM
 ..
..
.REPT
 .@.0
..
.ENDR
 ..
..

