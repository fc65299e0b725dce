; Assembled with the command file under test.
        ORG 8000H
COUNT   EQU 3
START:  LD B,COUNT
        LD HL,TABLE
LOOP:   LD A,(HL)
        ADD A,B
        INC HL
        DJNZ LOOP
        JR START
        CALL SUBR
        RET
SUBR:    NOP
        RET
TABLE:  DB 1,2,"AB",'C'
        DW START,TABLE+1
        DS 4,0FFH
        DUP 2
        NOP
        EDUP
        MACRO TWICE
        DB @.0,@.0
        ENDM
        TWICE 7
        SAVEBIN "out.bin",START,$-START
