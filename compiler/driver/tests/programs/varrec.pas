program varrec;
{ Records copied between VAR parameters, from indexed fields and into
  indexed fields, small ones and ones large enough for a counted copy. }
type
  TCell = record a, b, c: Integer end;
  TBig = record w: array[1..12] of LongInt end;
  TQ = record n: Integer; data: array[1..5] of TCell; big: array[1..3] of TBig end;
var
  q, r: TQ;
  x: TCell;
  y: TBig;
  i, k: Integer;

procedure Take(var qu: TQ; var cell: TCell); begin cell := qu.data[i] end;
procedure Put(var qu: TQ; var cell: TCell); begin qu.data[i + 1] := cell end;
procedure TakeBig(var qu: TQ; var b: TBig); begin b := qu.big[i - 1] end;
procedure Across(var s, d: TQ); var j: Integer;
begin for j := 1 to 5 do d.data[6 - j] := s.data[j] end;

begin
  for i := 1 to 5 do
  begin
    q.data[i].a := i; q.data[i].b := i * 2; q.data[i].c := i * 3;
  end;
  for i := 1 to 3 do for k := 1 to 12 do q.big[i].w[k] := i * 100 + k;
  x.a := 0; x.b := 0; x.c := 0;
  i := 3; Take(q, x);
  WriteLn(x.a, ' ', x.b, ' ', x.c);
  x.a := 70; i := 4; Put(q, x);
  WriteLn(q.data[5].a, ' ', q.data[5].b, ' ', q.data[5].c);
  i := 3; TakeBig(q, y);
  WriteLn(y.w[1], ' ', y.w[12]);
  Across(q, r);
  for i := 1 to 5 do Write(r.data[i].a, ' ');
  WriteLn;
end.
