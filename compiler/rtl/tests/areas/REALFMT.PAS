program RealFmt;
{ Reals written with and without width and precision, Str of reals and
  Val of reals; REAL is DOUBLE as in the peer's Turbo mode. }
const
  N = 9;
  Values: array [1..N] of REAL = (0.0, 1.0, -1.5, 3.14159265358979, 1234567.125, 0.000123,
    -98765.4321, 1.0E20, 2.5E-15);
var
  i, code: LONGINT;
  s: STRING;
  r: REAL;
  e: EXTENDED;
  sg: SINGLE;
begin
  for i := 1 to N do
  begin
    r := Values[i];
    WriteLn(r);
    WriteLn(r:12, '|', r:0, '|', r:30);
    WriteLn(r:0:0, '|', r:0:3, '|', r:12:4, '|', r:1:1);
    Str(r, s); Write(s, '|');
    Str(r:10:2, s); WriteLn(s, '|');
  end;
  Val('3.25', r, code); WriteLn(r:0:4, ' ', code);
  Val('-1e3', r, code); WriteLn(r:0:1, ' ', code);
  Val('2.5E-2', r, code); WriteLn(r:0:5, ' ', code);
  Val('1.2.3', r, code); WriteLn(code);
  Val('abc', r, code); WriteLn(code);
  Val('12', r, code); WriteLn(r:0:1, ' ', code);
  { the peer folds 2.0 / 3.0 in single precision: computed at run time }
  e := 2.0;
  e := e / 3.0;
  WriteLn(e:0:10);
  sg := 0.75;
  WriteLn(sg:0:2, ' ', sg * 2:6:2);
  WriteLn(0.5:0:0, ' ', 1.5:0:0, ' ', 2.5:0:0, ' ', -0.5:0:0, ' ', 0.05:0:1);
  WriteLn(99.995:0:2, ' ', 9.9999:0:3, ' ', 999999.9:0:0);
end.
