program dt;
type
  TR1 = record
    f1: longint;
    f2: word;
    f3: char;
  end;
  TR2 = record
    f4: boolean;
    f5: smallint;
    f6: shortint;
    f7: string[5];
    f8: longint;
  end;
  TA1 = array[2..3] of byte;
procedure t2;
  var
    v32: boolean;
    v33: shortint;
    v37: longint;
begin
  v32 := false;
  v33 := 59;
  v37 := -634;
  v32 := ((((v33 + v37) - 20) and 2147483647) > 4294967295);
  writeln('t2 v32 ', v32);
end;
begin
  t2;
end.
