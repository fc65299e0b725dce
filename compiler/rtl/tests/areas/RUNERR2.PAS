program RunErr2;
{ A run-time error chosen by the input: its number is the exit code, the
  line printed before it stays, the peer reports it on standard error. }
var
  kind, z, big: LONGINT;
  a: array [1..5] of LONGINT;
  p: ^LONGINT;
  f: TEXT;
  r: REAL;
begin
  ReadLn(kind);
  WriteLn('kind ', kind);
  z := 0;
  big := 2147483647;
  case kind of
    1: WriteLn(10 div z);
    2: begin {$R+} z := 7; a[z] := 1; {$R-} end;
    3: begin {$Q+} big := big + 1; {$Q-} WriteLn(big); end;
    4: begin Assign(f, 'NOSUCH.TXT'); Reset(f); end;
    5: RunError(42);
    6: Halt(3);
    7: begin r := 0.0; WriteLn(1.0 / r); end;
    8: begin p := nil; WriteLn(p^); end;
  end;
  WriteLn('not reached');
end.
