; Adds two numbers on the emulated Z80 and writes the results to a file.
        ORG 8000H
START:  LD HL,1234H
        LD DE,5
        ADD HL,DE
        LD (RESULT),HL
STOP:   NOP
RESULT: DW 0
        PUTMEM START,START,10H,RESULT+2-START  ; the routine into emulated memory
        LET "$ZX.R.PC",START
        LET "$ZX.R.BREAK",STOP
        LET "$ZX.R.SP",0C000H
        RUN                                    ; until PC reaches STOP
        PEEK "SUM",RESULT,10H,2                ; SUM := the word the routine stored
SHOW:   DW SUM,$ZX.R.HL,$ZX.R.DOTACTS          ; 39 12 39 12 2F 00 (47 T-states)
        SAVEBIN "sum.bin",SHOW,6
        EMPTYTAP "sum.tap"
        SAVETAP "sum.tap","SUM",START,RESULT+2-START
