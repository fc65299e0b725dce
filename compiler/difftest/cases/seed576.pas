program dt;
type
  TS1 = set of 0..63;
  TR1 = record
    f1: smallint;
    f2: byte;
    f3: array[-1..3] of smallint;
  end;
  TR2 = record
    f4: longint;
    f5: char;
    f6: smallint;
    f7: byte;
  end;
  TA1 = array[2..8] of TR2;
  TA2 = array[-3..3] of longint;
procedure showTS1(const s: TS1);
  var e: longint;
begin
  for e := 0 to 63 do if e in s then write(e, ' ');
  writeln;
end;
procedure t3;
  var
    v66: shortint;
    v71: string[7];
    v72: string[4];
  function fn77(p78: char; p79: string): byte;
    var
      res80: byte;
  begin
    res80 := 1;
    str((65535 div length(p79)), p79);
    fn77 := res80;
  end;
begin
  v66 := -27;
  v71 := 'TGJmi';
  v72 := 'Cc';
  v66 := (longint(fn77(v72[1], v71) mod 101) - 50);
end;
begin
  t3;
end.
