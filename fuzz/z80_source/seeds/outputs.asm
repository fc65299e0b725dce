; Macros, repeat blocks, local labels and the file outputs.
        ORG 6000H
        MACRO FILL
@L:     DB @.0
        DJNZ @L
        ENDM
        REPT 3
        NOP
        ENDR
        FILL 5
        FILL "AB"
TAB:    DW TAB,$,LOW(-5),HIGH(1234H)
        DB 10011B,0FFH,'Q',%101,#1F
        LD IX,TAB
        LD (IX+5),A
        BIT 7,(IY-3)
        EX AF,AF'
        IM 2
        OUT (0FEH),A
        SAVEHEX "out.hex",6000H,$-6000H
        EMPTYTAP "out.tap"
        SAVETAP "out.tap","CODE.B",6000H,$-6000H
        SAVETAP "out.tap",0FFH,6000H,4
        EMPTYTRD "out.trd"
        SAVETRD "out.trd","code.C",6000H,$-6000H
        ADDTRD "out.trd","code.C",6000H,10
        INCTRD "out.trd","code.C"
        DUMPIMAGE "image","bits"
        INCBIN "out.hex"
