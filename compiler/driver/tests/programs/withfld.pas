program withfld;
{ Fields reached through WITH on an array element, a VAR parameter and a
  nested WITH, passed by value, as VAR and as CONST. }
type
  TD = record day, month: Integer; end;
  TP = record name: string[10]; born: TD; end;
var
  a: array[1..3] of TP;
  i: Integer;

procedure ShowC(const x: TD); begin WriteLn(x.day, '.', x.month) end;
procedure ShowV(x: TD); begin WriteLn(x.day, '.', x.month) end;
procedure ShowR(var x: TD); begin WriteLn(x.day, '.', x.month) end;

procedure ThroughVar(var p: TP);
begin
  with p do begin ShowC(born); ShowR(born) end;
  with p, born do WriteLn(name, ' ', day);
end;

begin
  for i := 1 to 3 do
  begin
    a[i].born.day := i;
    a[i].born.month := i + 10;
  end;
  a[1].name := 'ann'; a[2].name := 'bob'; a[3].name := 'cy';
  for i := 1 to 3 do with a[i] do ShowC(born);
  i := 2;
  with a[i] do begin ShowV(born); ShowR(born); WriteLn(born.day, ' ', born.month) end;
  with a[i + 1] do with born do ShowR(a[i].born);
  ThroughVar(a[1]);
end.
