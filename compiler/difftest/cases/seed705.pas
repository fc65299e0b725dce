program dt;
type
  TS1 = set of char;
  TR1 = record
    f1: boolean;
    f2: byte;
    f3: byte;
  end;
  TR2 = record
    f4: boolean;
    f5: smallint;
    f6: boolean;
  end;
  TR3 = record
    f7: cardinal;
    f8: dword;
    f9: boolean;
    f10: array[0..1] of longint;
  end;
  TA1 = array[1..4] of smallint;
  TA2 = array[2..8] of longint;
procedure showTS1(const s: TS1);
  var e: char;
begin
  for e := ' ' to '~' do if e in s then write(e, ' ');
  writeln;
end;
procedure t2;
  var
    v37: string;
begin
  v37 := '9elAu';
  str(length(v37), v37);
  writeln('t2 v37 ', v37);
end;
begin
  t2;
end.
