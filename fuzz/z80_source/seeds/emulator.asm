; Emulator directives with a key script and a break address.
        ORG 8000H
START:  LD A,(5C08H)
        LD HL,4000H
        LD (HL),A
        INC HL
        DEC A
        JR NZ,START
STOP:   HALT
        PUTMEM START,START,10H,STOP+1-START
        POKE 9000H,10H,1234H,1
        POKEIMG 9100H,0ABCDH,1
        LET "$ZX.R.PC",START
        LET "$ZX.R.BREAK",STOP
        LET "$ZX.R.SP",0C000H
        LET "$ZX.R.CYCLES",1000
        KEYS "#A:3#B#e#x"
        RUN 0
        PEEK "VAL",9000H,10H,2
        PEEKIMG "WID",9100H,2
        GETMEM START,10H,7000H,16
        DW VAL,WID,$ZX.R.PC,$ZX.R.DOTACTS
