program dt;
type
  TS1 = set of char;
  TS2 = set of 0..7;
  TR1 = record
    f1: cardinal;
    f2: dword;
  end;
  TR2 = record
    f3: cardinal;
    f4: word;
    f5: string;
    f6: longint;
  end;
  TA1 = array[-1..3] of word;
procedure showTS1(const s: TS1);
  var e: char;
begin
  for e := ' ' to '~' do if e in s then write(e, ' ');
  writeln;
end;
procedure showTS2(const s: TS2);
  var e: longint;
begin
  for e := 0 to 7 do if e in s then write(e, ' ');
  writeln;
end;
procedure t5;
  var
    v76: TA1;
  function fn89(p90: boolean; p91: string; p92: shortint): smallint;
    var
      res93: smallint;
  begin
    res93 := -184; writeln(res93);
    fn89 := res93;
  end;
begin
  v76[-1] := 506;
  v76[0] := 0;
  v76[1] := 51;
  v76[2] := 0;
  v76[3] := 65535;
  v76[3] := ((fn89(((4294967295 > 18) or (7 >= 6)), 'm3FxlWp6', ((255 mod 101) - 50)) and 2147483647) mod 65536);
  writeln('t5 v76[3] ', v76[3]);
end;
begin
  t5;
end.
