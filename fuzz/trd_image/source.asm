; Works on the TR-DOS image under test: a file of it included, the image
; loaded as a disk, then files added, replaced and grown.
        ORG 8000H
        INCTRD "in.trd","hello.C"
        DW $VURN.LOAD.SIZE,$VURN.LOAD.START,$VURN.LOAD.SEC
DATA:   DS 300,55H
        LOADDISK "in.trd",0
        ADDTRD "in.trd","fresh.C",DATA,300
        SAVETRD "in.trd","fresh.C",DATA,100
        ADDTRD "in.trd","fresh.C",DATA,50
        SAVETRD "in.trd","boot.B",DATA,20
