{ SYSTEM: the run-time unit that every program and unit uses implicitly.
  The compiler puts the predefined types, the standard procedures and the
  run-time routine slots in front of what this source declares. It grows
  with the code generator into the run-time library. }
unit SYSTEM;

{$SYSTEM}

interface

const
  MAXINT = 2147483647;
  MAXLONGINT = 2147483647;

implementation

end.
