NOP
>65
