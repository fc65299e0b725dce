program dt;
type
  TS1 = set of char;
  TR1 = record
    f1: int64;
    f2: byte;
    f3: char;
    f4: char;
    f5: cardinal;
  end;
  TR2 = record
    f6: byte;
    f7: dword;
    f8: int64;
    f9: array[1..1] of byte;
  end;
  TR3 = record
    f10: TS1;
    f11: char;
    f12: int64;
    f13: longint;
    f14: shortint;
  end;
  TA1 = array[2..4] of TR2;
procedure showTS1(const s: TS1);
  var e: char;
begin
  for e := ' ' to '~' do if e in s then write(e, ' ');
  writeln;
end;
procedure t5;
  var
    v116: byte;
    v117: word;
    v119: boolean;
    v121: string[11];
    v122: TR3;
  function fn127(p128: TR3): longint;
    var
      res129: longint;
  begin
    res129 := 0;
    fn127 := res129;
  end;
begin
  v116 := 100;
  v117 := 47;
  v119 := true;
  v121 := 'dFYovmS5vV';
  v122.f10 := [];
  v122.f11 := 'Q';
  v122.f12 := -434;
  v122.f13 := 58;
  v122.f14 := -17;
  if (((v122.f14 <= 1) = (255 >= v122.f14)) xor v119) then begin
  end else begin
  end;
  writeln(copy(v121, 1 + (fn127(v122) mod length(v121)), ((((v117 and v117) or (v116 shr 29)) mod 20) + 1)):2, ' ', (-v116):1);
end;
begin
  t5;
end.
