; Includes the Hobeta file under test.
        ORG 8000H
        INCHOB "in.hob"
        DW $VURN.LOAD.SIZE,$VURN.LOAD.START,$VURN.LOAD.SEC
        SAVEBIN "out.bin",8000H,$-8000H
