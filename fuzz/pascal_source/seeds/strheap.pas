program StrHeap;

{ String assignment and concatenation, New and Dispose. }

type
  PPair = ^TPair;
  TPair = record
    A, B: LONGINT;
  end;

var
  s, t: STRING;
  short: STRING[3];
  p: PPair;
  q: PPair;

begin
  s := 'ab';
  t := s + 'cd' + s;
  WriteLn(t);
  short := t;
  WriteLn(short, '|');
  New(p);
  p^.A := 40;
  p^.B := 2;
  New(q);
  q^.A := 1;
  q^.B := 1;
  WriteLn(p^.A + p^.B, ' ', q^.A + q^.B);
  Dispose(p);
  Dispose(q);
end.
