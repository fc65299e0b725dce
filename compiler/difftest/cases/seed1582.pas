program dt;
type
  TS1 = set of 0..7;
  TS2 = set of 0..200;
  TR1 = record
    f1: boolean;
    f2: TS1;
    f3: string[6];
    f4: word;
  end;
  TR2 = record
    f5: longint;
    f6: longint;
    f7: array[-1..0] of longint;
  end;
  TR3 = record
    f8: string;
    f9: word;
    f10: string;
    f11: string;
    f12: array[2..4] of smallint;
  end;
  TA1 = array[0..6] of TS2;
procedure showTS1(const s: TS1);
  var e: longint;
begin
  for e := 0 to 7 do if e in s then write(e, ' ');
  writeln;
end;
procedure showTS2(const s: TS2);
  var e: longint;
begin
  for e := 0 to 200 do if e in s then write(e, ' ');
  writeln;
end;
procedure t1;
  var
    v13: string;
    v16: longint;
begin
  v13 := 'OGhuSrcH';
  v16 := -418;
  if ((v16 and 2147483647) = length('ie')) then begin
  end else begin
    str(pos(v13, v13), v13);
  end;
  writeln('t1 v13 ', v13);
end;
begin
  t1;
end.
